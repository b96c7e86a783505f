/*
 * Fills a FileStamp from a single stat call, which follows symbolic links, joining seconds and
 * nanoseconds into one count.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace zc {

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace zc
