// The staff store and sessions as the gate and the staff routes use them: the current store,
// a save that keeps the last good copy, the session's user. Each takes the suite lock itself,
// only for as long as it touches StaffState; safe from any thread.
#pragma once

#include <string>

#include "suite/staff/staff_store.h"

namespace zc {

class TQuorviManager;

// The store as the file now holds it (cached while the file is unchanged).
StaffSnapshot CurrentStaffStore(TQuorviManager& suite);
// Writes the store and its good copy and makes it the current store. REQUIRES: the staff writes
// lock. Raises on failure.
void SaveStaffStore(TQuorviManager& suite, StoreJson store);
// The active user of the store that the token's live session belongs to; nullptr for a blank,
// unknown or expired token, or a user that was deleted or suspended. Points into `store`.
const StoreJson* SessionUser(TQuorviManager& suite, const StoreJson& store, const std::string& token);
// A new session token for the user id.
std::string OpenSession(TQuorviManager& suite, const std::string& user_id);

}  // namespace zc
