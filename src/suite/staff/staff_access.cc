/*
 * Joins the cached staff store and the sessions, both kept in the suite's staff state, to the
 * store file. File work runs outside the suite lock, which is held just for the shared state.
 */
#include "suite/staff/staff_access.h"

#include "suite/core/quorvi_manager.h"
#include "suite/staff/staff_config.h"

namespace zc {

StaffSnapshot CurrentStaffStore(TQuorviManager& suite) {
  const FileStamp stamp = StampOf(suite.StorePath(kRbacStore));  // no lock for the system call
  MutexLock lock(suite.Lock());
  return suite.Staff().store.Current(stamp);
}

void SaveStaffStore(TQuorviManager& suite, StoreJson store) {
  const std::string path = suite.StorePath(kRbacStore);
  WriteStaffStore(path, store);
  // Stamped after the write, so the published copy matches the new file. A failed write raises
  // earlier and leaves the current store in place.
  const FileStamp stamp = StampOf(path);
  MutexLock lock(suite.Lock());
  suite.Staff().store.Publish(std::move(store), stamp);
}

const StoreJson* SessionUser(TQuorviManager& suite, const StoreJson& store, const std::string& token) {
  if (token.empty()) return nullptr;
  std::optional<std::string> user_id;
  {
    MutexLock lock(suite.Lock());
    user_id = suite.Staff().sessions.UserOf(token, StaffSessions::Clock::now());
  }
  if (!user_id) return nullptr;
  // The session yields just an id; looking the user up each time makes a suspension count at once.
  const StoreJson* user = FindStaffUser(store, *user_id);
  return user && IsActiveUser(*user) ? user : nullptr;
}

std::string OpenSession(TQuorviManager& suite, const std::string& user_id) {
  MutexLock lock(suite.Lock());
  return suite.Staff().sessions.Open(user_id, StaffSessions::Clock::now());
}

}  // namespace zc
