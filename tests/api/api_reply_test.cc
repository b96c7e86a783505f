#include "api/api_reply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/base64.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// Reads the whole body the way the server sends it: pieces of at most `piece` bytes, each from
// the offset where the previous one ended.
std::string ReadInPieces(BodySource& source, size_t piece) {
  std::string out;
  while (out.size() < source.Size()) {
    const std::string_view got = source.Read(out.size(), piece);
    if (got.empty()) break;
    out.append(got);
  }
  return out;
}

TEST(Base64FileSource, EncodesTheFileBetweenItsTextsWhateverThePieceSizes) {
  testing::TempDir dir;
  std::mt19937 random(7);
  for (const size_t length : {0u, 1u, 2u, 3u, 4u, 200003u}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = dir.path() + "file";
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string expected = "{\"data\":\"" + Base64Encode(bytes) + "\"}";
    for (const size_t piece : {1u, 5u, 4096u, 1u << 20}) {
      const auto source = Base64FileSource("{\"data\":\"", path, "\"}");
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->Size(), expected.size()) << length;
      EXPECT_EQ(ReadInPieces(*source, piece), expected) << length << " in pieces of " << piece;
    }
  }
  EXPECT_EQ(Base64FileSource("", dir.path() + "missing", ""), nullptr);
}

}  // namespace
}  // namespace zc
