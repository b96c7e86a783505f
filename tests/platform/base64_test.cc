/*
 * Checks fixed pairs of bytes and text in both directions, then texts the decoder must refuse.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The last pair gives its length, 3, because its first byte is zero and would otherwise end the
  // string.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
}

TEST(Base64, RefusesTextThatIsNotPaddedBase64) {
  for (const char* text : {"Zg", "Zm9", "Zm9v!A==", "Zm 9v", "Zm9v\n"}) EXPECT_FALSE(Base64Decode(text)) << text;
}

}  // namespace
}  // namespace zc
