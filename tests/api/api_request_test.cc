/*
 * Checks the two readings of a request body, one that throws on malformed JSON and one that falls
 * back to an empty object, and header lookup by name.
 */
#include "api/api_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zc {
namespace {

TEST(ApiRequest, StrictAndLenientBodyReadings) {
  const struct {
    const char* body;
    bool strict_object;  // JsonBody holds an object
    bool strict_throws;
    size_t lenient_members;
  } cases[] = {
      {"", false, false, 0},          {" \r\n\t", false, false, 0},
      {"[1,2]", false, false, 0},     {"\"text\"", false, false, 0},
      {"{", false, true, 0},          {"{\"a\":1,\"b\":[2]}", true, false, 2},
      {"{\"a\":1} x", false, true, 0},  {"{\"amount\":1e400}", false, true, 0},
  };
  for (const auto& c : cases) {
    ApiRequest request;
    request.body = c.body;
    // The lenient reading runs first, so it must not hide the parse error the strict one still has
    // to throw.
    EXPECT_EQ(request.JsonBodyOrEmpty().size(), c.lenient_members) << c.body;
    EXPECT_TRUE(request.JsonBodyOrEmpty().is_object()) << c.body;
    if (c.strict_throws) {
      EXPECT_THROW(request.JsonBody(), nlohmann::json::parse_error) << c.body;
    } else {
      const auto& parsed = request.JsonBody();
      EXPECT_EQ(parsed.has_value(), c.strict_object) << c.body;
      // Equal addresses show that repeated calls return the same stored result.
      EXPECT_EQ(&parsed, &request.JsonBody()) << "one parse, shared";
    }
  }
}

TEST(ApiRequest, HeadersByNameInAnyCaseFirstOneWins) {
  ApiRequest request;
  request.headers = {{"Accept-Encoding", "gzip"}, {"accept-encoding", "br"}};
  EXPECT_EQ(request.Header("ACCEPT-ENCODING").value_or("-"), "gzip");
  // Names match whole: "Accept" must not find "Accept-Encoding".
  EXPECT_FALSE(request.Header("Accept"));
}

}  // namespace
}  // namespace zc
