/*
 * Reads the staff store's JSON to find users and roles, decide permissions, add audit entries and
 * build the view sent to clients. The functions keep no state and take no lock; they work on the
 * store they are given, and AppendAudit alone changes it, leaving the saving to its caller.
 * StaffCan and HasAdministratorRole both resolve the user's roleId through FindStaffRole.
 * StaffConfigView passes its users through ClientUser, so PIN data stays out of the answer.
 */
#include "suite/staff/staff_config.h"

#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

std::string TrimmedMember(const StoreJson& obj, const char* key) { return Trim(StoreString(obj, key, "")); }

// A missing actions object or an unlisted permission counts as not granted.
bool Granted(const StoreJson& holder, std::string_view permission) {
  const auto actions = holder.find("actions");
  if (actions == holder.end() || !actions->is_object()) return false;
  return StoreBool(*actions, std::string(permission), false);
}

bool HasActions(const StoreJson& holder) {
  const auto actions = holder.find("actions");
  return actions != holder.end() && actions->is_object();
}

}  // namespace

// Matches the id or the username without regard to case, and the first match in file order wins.
// The result points into the store, so it lasts no longer than that store stays unchanged.
const StoreJson* FindStaffUser(const StoreJson& store, std::string_view key) {
  const std::string wanted = Trim(key);
  if (wanted.empty()) return nullptr;
  const auto users = store.find("users");
  if (users == store.end() || !users->is_array()) return nullptr;
  for (const StoreJson& user : *users) {
    if (!user.is_object()) continue;
    if (EqualsIgnoreCase(StoreString(user, "id", ""), wanted) ||
        EqualsIgnoreCase(StoreString(user, "username", ""), wanted))
      return &user;
  }
  return nullptr;
}

const StoreJson* FindStaffRole(const StoreJson& store, std::string_view role_id) {
  const auto roles = store.find("roles");
  if (roles == store.end() || !roles->is_array()) return nullptr;
  for (const StoreJson& role : *roles)
    if (role.is_object() && EqualsIgnoreCase(StoreString(role, "id", ""), role_id)) return &role;
  return nullptr;
}

// A user without an "active" member counts as active.
bool IsActiveUser(const StoreJson& user) { return StoreBool(user, "active", true); }

bool StaffCan(const StoreJson& store, const StoreJson* user, std::string_view permission) {
  if (!user || !user->is_object() || !IsActiveUser(*user)) return false;
  const std::string role_id = StoreString(*user, "roleId", "");
  const StoreJson* role = FindStaffRole(store, role_id);
  if (role && StoreBool(*role, "fullAccess", false)) return true;
  // The "admin" role id grants everything even if its role record is missing from the store.
  if (EqualsIgnoreCase(role_id, "admin")) return true;
  // Custom permissions replace the role's and are not merged with them: what the user's own list
  // omits is denied even if the role grants it. Without an actions object the role decides after
  // all.
  if (StoreBool(*user, "useCustomPermissions", false) && HasActions(*user)) return Granted(*user, permission);
  return role && Granted(*role, permission);
}

// Unlike StaffCan, this ignores whether the user is active and looks at the role alone.
bool HasAdministratorRole(const StoreJson& store, const StoreJson& user) {
  const std::string role_id = StoreString(user, "roleId", "");
  if (EqualsIgnoreCase(role_id, "admin")) return true;
  const StoreJson* role = FindStaffRole(store, role_id);
  return role && StoreBool(*role, "fullAccess", false);
}

void AppendAudit(StoreJson& store, std::string_view actor, std::string_view event) {
  StoreJson& log = store["auditLog"];
  // Indexing creates a null member when the log is absent, so this covers both a missing log and
  // one of the wrong type.
  if (!log.is_array()) log = StoreJson::array();
  std::string who = Trim(actor);
  if (who.empty()) who = "System";
  StoreJson entry = StoreJson::object();
  entry["ts"] = LocalTimestamp();
  entry["actor"] = std::move(who);
  entry["event"] = std::string(event);
  // Newest first, so the trimming below removes the oldest entries from the end.
  log.insert(log.begin(), std::move(entry));
  while (log.size() > kAuditLogLimit) log.erase(log.size() - 1);
}

std::string ActorName(const StoreJson& user, std::string_view fallback) {
  return StoreString(user, "name", std::string(fallback));
}

StoreJson ClientUser(const StoreJson& user) {
  StoreJson out = user;
  // The client learns whether a PIN is set, while the hash and any plain "pin" member are removed
  // from the copy.
  const bool has_pin = !TrimmedMember(user, "pinHash").empty();
  out.erase("pinHash");
  out.erase("pin");
  out["hasPin"] = has_pin;
  return out;
}

StoreJson StaffConfigView(const StoreJson& store, const StoreJson* session_user, const std::string& token) {
  const bool enabled = StoreBool(store, "enabled", false);
  StoreJson users = StoreJson::array();
  for (const StoreJson& user : StoreArray(store, "users"))
    if (user.is_object()) users.push_back(ClientUser(user));
  const StoreJson* current = session_user;
  // With staff sign-in off there is no session to go by, so the built-in administrator entry
  // stands in as current user. With it on, a missing session gives a null currentUser.
  if (!current && !enabled) current = FindStaffUser(store, "usr-admin");

  StoreJson view = StoreJson::object();
  view["ok"] = true;
  view["enabled"] = enabled;
  view["requireLoginOnStart"] = StoreBool(store, "requireLoginOnStart", false);
  view["autoLockMinutes"] = StoreInt(store, "autoLockMinutes", 0);
  view["roles"] = StoreArray(store, "roles");
  view["users"] = std::move(users);
  view["currentUser"] = current ? ClientUser(*current) : StoreJson(nullptr);
  view["auditLog"] = StoreArray(store, "auditLog");
  // The token member appears only when the caller passes one, so its absence means no token was
  // handed out.
  if (!token.empty()) view["token"] = token;
  return view;
}

}  // namespace zc
