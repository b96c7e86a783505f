// A file of the backup subsystem (archive, snapshot, work file) written beside its target and
// renamed over it only when complete: mode 0600, flushed to disk before the rename, and deleted
// on every path that does not commit, so a failure leaves neither a half file nor the previous
// target lost. Belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zc {

class PrivateFile {
 public:
  // Creates the temporary file (target + ".tmp-XXXXXX") and any missing folder (mode 0700).
  // Raises std::runtime_error when either cannot be created.
  explicit PrivateFile(const std::string& target);
  ~PrivateFile();  // deletes the temporary file unless committed
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // The temporary file, for a writer of its own (SQLite) before Commit.
  const std::string& TempPath() const { return temp_path_; }

  // Append, or overwrite at `offset`; raise std::runtime_error on failure.
  void Write(std::string_view bytes);
  void WriteAt(uint64_t offset, std::string_view bytes);

  // Flushes the file, renames it over the target and flushes the folder. Raises on failure
  // (the temporary file is then deleted).
  void Commit();

 private:
  static constexpr uint64_t kWriteBehindBytes = 8u << 20;

  [[noreturn]] void Fail(int error);
  void WriteBehind();

  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
  // Write-behind of appended bytes: [previous_window_, flushed_) is on its way to the disk.
  uint64_t appended_ = 0;
  uint64_t flushed_ = 0;
  uint64_t previous_window_ = 0;
};

}  // namespace zc
