// GzipFileCache: the gzip form of the static files, compressed once and kept in memory until the
// file on disk changes (another modification time or size). Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace zc {

class GzipFileCache {
 public:
  // The file's bytes in gzip format, or nullptr when the file cannot be read.
  std::shared_ptr<const std::string> Get(const std::string& path);

 private:
  struct Entry {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::shared_ptr<const std::string> gzip;
  };

  Mutex mutex_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace zc
