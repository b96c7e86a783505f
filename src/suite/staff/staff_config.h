// Reading the staff access configuration: finding users and roles, the permission rule, the
// audit log's append rule and the views of users and of the configuration sent to clients.
// Pure functions over a store object (see staff_store.cc for its members); safe from any thread
// on a store nobody changes meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "suite/core/json_store.h"

namespace zc {

// The eight permissions, in the order a role's or user's "actions" holds them.
inline constexpr const char* kPermissions[8] = {
    "canCreate", "canEdit", "canDelete", "canExport",
    "canPrint", "canViewFinancials", "canManageSettings", "canManageUsers"};

inline constexpr size_t kAuditLogLimit = 100;

// The first user object whose "id", or else whose "username", equals the trimmed key ignoring
// case; nullptr for a blank key or no match. Points into the store.
const StoreJson* FindStaffUser(const StoreJson& store, std::string_view key);
// The first role object whose "id" equals role_id ignoring case; nullptr when none does.
const StoreJson* FindStaffRole(const StoreJson& store, std::string_view role_id);
// "active" is true or missing (of another type counts as missing).
bool IsActiveUser(const StoreJson& user);
// Whether the user holds the permission: a full-access role or the "admin" role id grants all;
// then the user's own "actions" when it uses custom permissions and has them; then its role's.
// False for a missing or suspended user.
bool StaffCan(const StoreJson& store, const StoreJson* user, std::string_view permission);
// Whether the user's role is the administrator's or has full access.
bool HasAdministratorRole(const StoreJson& store, const StoreJson& user);

// Inserts {"ts","actor","event"} at the front of "auditLog" (made an array when it is not one)
// and keeps the newest kAuditLogLimit. A blank actor is written "System".
void AppendAudit(StoreJson& store, std::string_view actor, std::string_view event);
// The user's "name", or the fallback when it has none.
std::string ActorName(const StoreJson& user, std::string_view fallback);

// A user as clients see it: without "pinHash" and "pin", with "hasPin".
StoreJson ClientUser(const StoreJson& user);
// The configuration as clients see it: "ok", "enabled", "requireLoginOnStart",
// "autoLockMinutes", "roles", "users", "currentUser" (the session's user; with access off and
// no session, the built-in administrator; else null), "auditLog" and "token" (when not blank).
StoreJson StaffConfigView(const StoreJson& store, const StoreJson* session_user, const std::string& token);

}  // namespace zc
