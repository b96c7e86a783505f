/*
 * Serves gzip copies of files from a map keyed by path, compressing again when the file's time or
 * size differs from the stored entry.
 */
#include "api/gzip_file_cache.h"

#include <zlib.h>

#include <stdexcept>

#include "api/gzip.h"
#include "platform/files.h"

namespace zc {

std::shared_ptr<const std::string> GzipFileCache::Get(const std::string& path) {
  std::error_code ec;
  // Taken before the file is read: if it changes in between, the entry keeps the old stamp and the
  // next call compresses again.
  const auto modified = std::filesystem::last_write_time(path, ec);
  const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.modified == modified && it->second.size == size)
      return it->second.gzip;
  }
  // Compressed outside the lock: a first request for the font does not hold up the page's.
  std::shared_ptr<const std::string> gzip;
  try {
    gzip = std::make_shared<const std::string>(GzipCompress(ReadWholeFile(path), Z_BEST_COMPRESSION));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  MutexLock lock(mutex_);
  // Threads that miss together each compress, and the last one's entry stays. Replaced bytes live
  // on while a caller holds their pointer.
  entries_[path] = Entry{modified, size, gzip};
  return gzip;
}

}  // namespace zc
