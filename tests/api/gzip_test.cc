/*
 * Checks how an Accept-Encoding header is read and that compressed text inflates back through zlib
 * itself.
 */
#include "api/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace zc {
namespace {

TEST(Gzip, AcceptEncodingTokens) {
  // A zero weight refuses gzip, case and spaces don't matter, and "x-gzip" is a different token.
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {{"gzip", true},          {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true},
               {"deflate", false},      {"", false},                 {"gzip;q=0", false},
               {"x-gzip", false},       {"identity, gzip ; q=0.8", true}};
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

TEST(Gzip, CompressesToAStreamThatInflatesBack) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"farmerNo\":\"F" + std::to_string(i) + "\"},";
  const std::string packed = GzipCompress(text);
  ASSERT_GT(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // gzip magic
  EXPECT_LT(packed.size(), text.size() / 4);

  // 15 is the largest window and 16 makes zlib accept a gzip wrapper only.
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string back(text.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  // The buffer is exactly the text's size, so Z_STREAM_END also shows that nothing more came out.
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace zc
