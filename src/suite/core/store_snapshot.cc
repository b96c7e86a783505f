#include "suite/core/store_snapshot.h"

#include <sys/stat.h>

#include <utility>

namespace zc {

bool StoreSnapshot::FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<StoreSnapshot::FileStamp> StoreSnapshot::StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

const StoreJson& StoreSnapshot::Read(const std::string& path, const StoreJson& defaults) {
  const std::optional<FileStamp> now = StampOf(path);
  if (!now || !stamp_ || !(*now == *stamp_) || value_.type() != defaults.type()) {
    stamp_.reset();
    value_ = ReadStore(path, defaults);
    stamp_ = now;
  }
  return value_;
}

StoreJson StoreSnapshot::Take(const std::string& path, const StoreJson& defaults) {
  Read(path, defaults);
  stamp_.reset();
  return std::exchange(value_, StoreJson());
}

const StoreJson& StoreSnapshot::Save(const std::string& path, StoreJson value) {
  stamp_.reset();
  SaveStore(path, value);
  value_ = std::move(value);
  stamp_ = StampOf(path);
  return value_;
}

}  // namespace zc
