/*
 * Wraps one file descriptor: Read fills fixed-size chunks from the current position until an empty
 * one marks the end, and Rewind starts the same file over.
 */
#include "suite/backup/file_chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zc {

FileChunks::FileChunks(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileChunks::~FileChunks() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileChunks::Read(std::string* chunk) {
  chunk->resize(kChunkSize);
  size_t filled = 0;
  // A short read is not the end of the file; only 0 is.
  while (filled < kChunkSize) {
    const ssize_t n = ::read(fd_, chunk->data() + filled, kChunkSize - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  chunk->resize(filled);
  return true;
}

bool FileChunks::Rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

}  // namespace zc
