#include "api/large_json_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace zc {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Feeds the body in pieces of `piece` bytes; true when it was taken whole.
bool Feed(LargeJsonBody& body, std::string_view text, size_t piece) {
  for (size_t at = 0; at < text.size(); at += piece)
    if (!body.Add(text.substr(at, piece))) return false;
  return body.Finish();
}

TEST(LargeJsonBody, SpillsLongTopLevelStringsUnescapedAndKeepsTheRest) {
  testing::TempDir dir;
  const std::string data(100, 'A');
  // A long value with escapes at its start, middle and end; a short one; a long nested string
  // that is kept (within the cap); a key that needs unescaping.
  const std::string text = "{\"_qrvToken\":\"tok\\\"1\", \"data\\u0042ase64\" : \"\\/" + data +
                           "\\u00e9\\ud83d\\ude00" + data + "\\n\",\"n\":[\"" + std::string(20, 'x') + "\"]}";
  for (const size_t piece : {1u, 7u, 4096u}) {
    std::string spill_path;
    {
      LargeJsonBody body(dir.path(), 16, 4096);
      ASSERT_TRUE(Feed(body, text, piece)) << piece;
      const nlohmann::json kept = nlohmann::json::parse(body.KeptText());
      EXPECT_EQ(kept["_qrvToken"], "tok\"1");
      EXPECT_EQ(kept["dataBase64"], "");
      EXPECT_EQ(kept["n"][0], std::string(20, 'x'));
      ASSERT_EQ(body.SpilledMembers().size(), 1u);
      spill_path = body.SpilledMembers().at("dataBase64");
      EXPECT_EQ(ReadAll(spill_path), "/" + data + "\xC3\xA9\xF0\x9F\x98\x80" + data + "\n");
      EXPECT_EQ(std::filesystem::status(spill_path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_FALSE(std::filesystem::exists(spill_path)) << "the spill file outlived the body";
  }
}

TEST(LargeJsonBody, RefusesWhatIsNotOneObjectWithinTheLimits) {
  testing::TempDir dir;
  const std::string long_text(40, 'A');
  const struct {
    std::string text;
    bool taken;
  } cases[] = {
      {"  {\"a\":1}  ", true},
      {"[1]", false},
      {"{\"a\":1", false},                                          // ends inside the object
      {"{\"a\":1} x", false},                                       // something after it
      {"{\"a\":\"" + long_text + "\\x\"}", false},                  // a bad escape in a spill
      {"{\"a\":\"" + long_text + "\\ud83d" + "A\"}", false},        // a lone surrogate
      {"{\"a\":\"" + long_text + "\n\"}", false},                   // a raw line break
      {"{\"a\":[\"" + std::string(200, 'x') + "\"]}", false},       // kept text over the cap
  };
  for (const auto& c : cases) {
    LargeJsonBody body(dir.path(), 16, 100);
    EXPECT_EQ(Feed(body, c.text, 3), c.taken) << c.text;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace zc
