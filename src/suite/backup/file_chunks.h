// A file read from start to end in chunks of a fixed size, a multiple of 3 so that each chunk
// but the last encodes to base64 without padding. Belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

namespace zc {

class FileChunks {
 public:
  static constexpr size_t kChunkSize = 3 << 20;

  // Opens the file for reading; ok() tells whether that worked.
  explicit FileChunks(const std::string& path);
  ~FileChunks();
  FileChunks(const FileChunks&) = delete;
  FileChunks& operator=(const FileChunks&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Fills `chunk` with the next kChunkSize bytes, fewer only at the end of the file (empty
  // there). False on a read error.
  bool Read(std::string* chunk);
  // Back to the start of the same file, even when its path now names another.
  bool Rewind();

 private:
  int fd_;
};

}  // namespace zc
