// StoreSnapshot: a store file's content kept in memory between requests, so that a large store
// (the customers list) is parsed again only when the file changed on disk. Not thread-safe:
// each snapshot lives in SuiteState and is used under the suite lock.
#pragma once

#include <optional>
#include <string>

#include "platform/file_stamp.h"
#include "suite/core/json_store.h"

namespace zc {

class StoreSnapshot {
 public:
  // ReadStore(path, defaults), parsed again only when the file is another one than at the last
  // Read or Save (another inode, size or modification time).
  const StoreJson& Read(const std::string& path, const StoreJson& defaults);
  // Read, handing the content over: the snapshot is empty until the next Read or Save.
  StoreJson Take(const std::string& path, const StoreJson& defaults);
  // SaveStore(path, value), then keeps `value` as the file's content. When SaveStore raises,
  // the snapshot stays empty.
  const StoreJson& Save(const std::string& path, StoreJson value);

 private:
  std::optional<FileStamp> stamp_;  // empty: nothing kept
  StoreJson value_;
};

}  // namespace zc
