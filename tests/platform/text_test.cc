/*
 * Checks the text helpers on fixed strings: trimming, ASCII case changes, and UTF-8 counting,
 * cutting and validation.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(Text, TrimRemovesBlanksAndControlCharacters) {
  // The blank before \x01 goes too, so blanks and control characters are stripped as one mixed
  // run.
  EXPECT_EQ(Trim(" \t\r\n abc \x01\x1f "), "abc");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("a b"), "a b");
}

TEST(Text, CaseFoldingTouchesAsciiOnly) {
  EXPECT_EQ(UpperAscii("grade_b \xC3\xA9"), "GRADE_B \xC3\xA9");  // é stays as it is
  EXPECT_EQ(LowerAscii("MoRNING"), "morning");
  EXPECT_TRUE(EqualsIgnoreCase("Evening", "EVENING"));
  EXPECT_FALSE(EqualsIgnoreCase("Evening", "Evenings"));
}

TEST(Text, Utf8CountsCharactersNotBytes) {
  const std::string name = "Wanjir\xC5\xA9";  // Wanjirũ
  // The name has eight bytes but seven characters, since its last letter takes two. A prefix of
  // six must therefore drop both bytes of that letter, not split it.
  EXPECT_EQ(Utf8Length(name), 7u);
  EXPECT_EQ(Utf8Prefix(name, 6), "Wanjir");
  EXPECT_EQ(Utf8Prefix(name, 7), name);
  EXPECT_EQ(Utf8Length("\xFF\xFE"), 2u);  // invalid bytes count one each
}

TEST(Text, Utf8ValidationRejectsMalformedSequences) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"a", true},           {"\xC5\xA9", true},         {"\xE2\x80\x94", true},
      {"\xF0\x9F\x8C\xBE", true}, {"\xC0\xAF", false},  // overlong slash
      {"\xED\xA0\x80", false},                             // surrogate
      {"\xE2\x80", false},                                 // cut short
      {"\x80", false},       {"\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8At(c.bytes, 0, nullptr), c.valid) << c.bytes;
}

}  // namespace
}  // namespace zc
