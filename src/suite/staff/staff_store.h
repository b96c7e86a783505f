// StaffStore: the staff access store "quorvi_rbac.json" (roles, users, audit log) held in memory
// and read again only when the file changed on disk, so that an edit takes effect on the next
// request without a read per request. A store that is missing or does not parse is replaced by
// the good copy kept beside it (the last store written), so that a broken or deleted file never
// turns staff access off.
// Not thread-safe: Current and Publish run under the suite lock; StampOf and WriteStaffStore
// touch only the file system and run outside it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/file_stamp.h"
#include "suite/core/json_store.h"

namespace zc {

enum class StoreHealth {
  kGood,          // the file, or the defaults when there is no file at all
  kFromGoodCopy,  // the file is missing or broken; the last good copy is in use
  kUnusable,      // the file is broken and there is no usable copy: the defaults, loopback only
};

struct StaffSnapshot {
  std::shared_ptr<const StoreJson> store;  // never null; immutable once published
  StoreHealth health = StoreHealth::kGood;
};

// The store with nothing saved yet: access off, the five built-in roles, the built-in
// administrator created now, an empty audit log.
StoreJson DefaultStaffStore();

// The last good copy's path beside the store.
std::string GoodCopyPath(const std::string& store_path);

// Replaces the store file atomically, then the good copy beside it with the same content (a
// separate file, so that an edit of the store in place cannot break both). Raises
// std::runtime_error.
void WriteStaffStore(const std::string& path, const StoreJson& store);

class StaffStore {
 public:
  explicit StaffStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The store as the file with this stamp holds it (the stamp taken by the caller, just before):
  // the cached copy when the stamp is the one last seen, else the file read again.
  StaffSnapshot Current(const FileStamp& stamp);
  // What a save has just written, with the written file's stamp.
  void Publish(StoreJson store, const FileStamp& stamp);

 private:
  StaffSnapshot Load() const;

  const std::string path_;
  bool loaded_ = false;
  FileStamp stamp_;
  StaffSnapshot cached_;
};

}  // namespace zc
