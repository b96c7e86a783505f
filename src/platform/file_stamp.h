// FileStamp: what tells one version of a file from another without reading it (the file replaced
// by a rename is another inode; an edit in place changes the size or the modification time).
// Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zc {

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The file's stamp; `exists` false (and every other member zero) when it cannot be looked at.
FileStamp StampOf(const std::string& path);

}  // namespace zc
