/*
 * Checks a request body that wraps the base64 text of a file between a fixed prefix and suffix and
 * hands it out piece by piece. The tests write a file, build a body over it and pull it by rising
 * offsets, comparing the joined pieces with an encoding made in one go. They also pin the rules of
 * reading: offsets follow on from each other, offset 0 starts over, and an empty piece means
 * nothing more can be had.
 */
#include "suite/backup/base64_file_body.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/base64.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// Seeding with the size gives the same bytes on each run, so a failure can be repeated.
std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole body, read in pieces of at most `step` bytes as the sender asks for them.
std::string ReadAll(Base64FileBody& body, size_t step) {
  std::string out;
  while (out.size() < body.Size()) {
    const std::string_view piece = body.Read(out.size(), step);
    // An empty piece before the announced size means the body gave up. Stopping here returns a
    // short text instead of looping forever.
    if (piece.empty()) break;
    out += piece;
  }
  return out;
}

TEST(Base64FileBodyTest, SendsPrefixBase64AndSuffixAcrossChunkBoundariesAndStartsOver) {
  testing::TempDir dir;
  const std::string path = dir.path() + "archive.qrvbkp";
  // Sizes 0, 1 and 2 cover no output and both kinds of base64 padding; one byte over a chunk makes
  // the encoder carry on into a second chunk.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, FileChunks::kChunkSize + 1}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size);
    Write(path, bytes);
    Base64FileBody body(R"({"name":"a","data":")", path, "\"}");
    ASSERT_TRUE(body.ok());
    const std::string expected = R"({"name":"a","data":")" + Base64Encode(bytes) + "\"}";
    EXPECT_EQ(body.Size(), expected.size());
    EXPECT_EQ(ReadAll(body, 1000003), expected);
    EXPECT_TRUE(body.Read(body.Size(), 10).empty());
    EXPECT_EQ(ReadAll(body, 7), expected);  // offset 0 again: the file is read afresh
  }
}

TEST(Base64FileBodyTest, AFileThatChangesSizeOrAnOffsetOutOfOrderGivesNothing) {
  testing::TempDir dir;
  const std::string path = dir.path() + "archive.qrvbkp";
  Write(path, "abcdef");
  Base64FileBody grown("[", path, "]");
  Write(path, "abcdefgh");
  // The size was settled when the body was built: 6 bytes make 8 base64 characters, 10 with the
  // brackets. The file has since grown to 8 bytes, so the full body must not be delivered.
  EXPECT_LT(ReadAll(grown, 100).size(), grown.Size());

  Write(path, "abcdef");
  Base64FileBody body("[", path, "]");
  EXPECT_EQ(body.Read(0, 1), "[");
  // After one byte from offset 0 the next offset due is 1, so 3 is refused.
  EXPECT_TRUE(body.Read(3, 1).empty());  // bytes skipped

  EXPECT_FALSE(Base64FileBody("[", dir.path() + "missing", "]").ok());
}

}  // namespace
}  // namespace zc
