/*
 * Keeps a parsed store with the file stamp it belongs to, and clears the stamp before each change
 * so that an exception leaves nothing marked as current.
 */
#include "suite/core/store_snapshot.h"

#include <utility>

namespace zc {

const StoreJson& StoreSnapshot::Read(const std::string& path, const StoreJson& defaults) {
  // Stamped before reading, so a change during the read causes another parse next time.
  const FileStamp now = StampOf(path);
  if (!now.exists || !stamp_ || now != *stamp_ || value_.type() != defaults.type()) {
    stamp_.reset();
    value_ = ReadStore(path, defaults);
    if (now.exists) stamp_ = now;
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
  if (const FileStamp saved = StampOf(path); saved.exists) stamp_ = saved;
  return value_;
}

}  // namespace zc
