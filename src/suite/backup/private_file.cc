#include "suite/backup/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "suite/core/json_store.h"

namespace zc {

namespace fs = std::filesystem;

PrivateFile::PrivateFile(const std::string& target) : target_(fs::absolute(target).string()) {
  CreatePrivateFolder(fs::path(target_).parent_path().string());
  temp_path_ = target_ + ".tmp-XXXXXX";
  fd_ = ::mkostemp(temp_path_.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) {
    throw std::runtime_error("Cannot create " + target + ": " + std::strerror(errno));
  }
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

void PrivateFile::Fail(int error) {
  throw std::runtime_error("Cannot write " + target_ + ": " + std::strerror(error));
}

void PrivateFile::Write(std::string_view bytes) {
  if (!WriteAll(fd_, bytes)) Fail(errno);
  appended_ += bytes.size();
  if (appended_ - flushed_ >= kWriteBehindBytes) WriteBehind();
}

// Hands each full window to the disk as soon as it is written, and waits for the window before
// it, so a large file never piles up in the page cache to be flushed at once by Commit: a flush
// of hundreds of megabytes stalls every other writer on the disk (the ledger's log included) for
// seconds. The written pages are dropped from the cache too.
void PrivateFile::WriteBehind() {
  const off64_t start = static_cast<off64_t>(flushed_), length = static_cast<off64_t>(appended_ - flushed_);
  ::sync_file_range(fd_, start, length, SYNC_FILE_RANGE_WRITE);
  if (start > 0) {
    const off64_t previous = static_cast<off64_t>(previous_window_);
    ::sync_file_range(fd_, previous, start - previous,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd_, previous, start - previous, POSIX_FADV_DONTNEED);
  }
  previous_window_ = flushed_;
  flushed_ = appended_;
}

void PrivateFile::WriteAt(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n == 0 ? EIO : errno);
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

void PrivateFile::Commit() {
  if (::fsync(fd_) != 0) Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) Fail(errno);
  committed_ = true;
  const int folder = ::open(fs::path(target_).parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace zc
