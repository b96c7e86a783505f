/*
 * Checks how JSON text is escaped, written and read, without a server or a ledger. Escaped and
 * written text is compared with exact strings or handed to nlohmann's parser, which must accept it
 * and give the same value back. On the reading side a body is first parsed to an object, and its
 * members are then read by type with a fallback for whatever does not fit. The tests share no
 * state and can run in any order.
 */
#include "api/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zc {
namespace {

TEST(JsonEscape, EscapesExactlyTheJsonSpecials) {
  // A cut UTF-8 sequence gives one replacement character per stray byte, so the two bytes after
  // "cut" become two. The control-character case passes its length, because a plain literal would
  // end at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain / slash", "plain / slash"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x01\x1f\0", 3), "\\u0001\\u001F\\u0000"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\xBE", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\xBE"},
      {"cut \xE2\x80", "cut \\uFFFD\\uFFFD"},
      {"\xFF", "\\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(JsonEscape, EveryByteStringYieldsValidJson) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_TRUE(nlohmann::json::parse("\"" + JsonEscape(all) + "\"").is_string());
  EXPECT_EQ(nlohmann::json::parse(ErrorEnvelope("a \"b\"\n"))["error"], "a \"b\"\n");
}

TEST(JsonWriter, WritesMembersInOrderWithCommas) {
  JsonWriter w;
  w.BeginObject()
      .Member("ok", true)
      .Member("n", 1160.4)
      .Member("i", int64_t{-3})
      .Key("list")
      .BeginArray()
      .BeginObject()
      .Member("a", "x")
      .EndObject()
      .BeginObject()
      .EndObject()
      .Number(std::numeric_limits<double>::infinity())
      .EndArray()
      .Member("s", "q\"")
      .EndObject();
  // JSON has no infinity, so it is written as null. The empty object checks that commas depend on
  // position and not on content.
  EXPECT_EQ(w.str(), R"({"ok":true,"n":1160.4,"i":-3,"list":[{"a":"x"},{},null],"s":"q\""})");
}

TEST(JsonWriter, NumbersRoundTripExactly) {
  // 5e-324 is the smallest positive double and 0.30000000000000004 needs 17 significant digits, so
  // a writer with fewer digits fails here.
  for (double v : {0.1, 1090.4, 2.675, 1e12, -75.0, 5e-324, 0.30000000000000004}) {
    JsonWriter w;
    w.Number(v);
    EXPECT_EQ(nlohmann::json::parse(w.str()).get<double>(), v) << w.str();
  }
}

TEST(ParseJsonBody, GivesObjectsOnly) {
  EXPECT_FALSE(ParseJsonBody(""));
  EXPECT_FALSE(ParseJsonBody(" \r\n\t "));
  EXPECT_FALSE(ParseJsonBody("[1,2]"));
  EXPECT_FALSE(ParseJsonBody("\"text\""));
  EXPECT_TRUE(ParseJsonBody(" {\"a\":1} "));
  // Empty or non-object text gives an empty result, but broken JSON or invalid UTF-8 throws.
  // Callers can thus tell the two apart.
  EXPECT_THROW(ParseJsonBody("{"), nlohmann::json::parse_error);
  EXPECT_THROW(ParseJsonBody("{\"a\":\"\xFF\"}"), nlohmann::json::parse_error);
}

TEST(ParseJsonBody, DeepNestingNeitherCrashesNorRecurses) {
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(ParseJsonBody(deep));
}

TEST(JsonMembers, WrongTypeCountsAsMissing) {
  const auto body = nlohmann::json::parse(
      R"({"t":"x","n":12.5,"s":"12.5","i":7,"half":2.5,"odd":3.5,"neg":-2.5,"big":1e300,
          "null":null,"arr":[1],"tbool":true})");
  EXPECT_EQ(TextMember(body, "t"), "x");
  EXPECT_EQ(TextMember(body, "n", "dflt"), "dflt");
  EXPECT_EQ(TextMember(body, "null", "dflt"), "dflt");
  EXPECT_EQ(TextMember(body, "missing", "dflt"), "dflt");
  EXPECT_EQ(NumberMember(body, "n"), 12.5);
  EXPECT_EQ(NumberMember(body, "s", -1), -1);
  EXPECT_EQ(NumberMember(body, "tbool", -1), -1);
  EXPECT_EQ(NumberMember(body, "i"), 7);
  EXPECT_EQ(IntegerMember(body, "i"), 7);
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. A number too
  // large for the integer, such as 1e300, gives the fallback.
  EXPECT_EQ(IntegerMember(body, "half"), 2);
  EXPECT_EQ(IntegerMember(body, "odd"), 4);
  EXPECT_EQ(IntegerMember(body, "neg"), -2);
  EXPECT_EQ(IntegerMember(body, "big", 9), 9);
  EXPECT_EQ(IntegerMember(body, "arr", 9), 9);
  EXPECT_EQ(IntegerMember(body, "n"), 12);  // 12.5 rounds to the even 12
}

}  // namespace
}  // namespace zc
