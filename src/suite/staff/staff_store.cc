// quorvi_rbac.json: one object of
//   "enabled"              boolean, false: whether the permission gate acts
//   "requireLoginOnStart"  boolean, false: for the page only
//   "autoLockMinutes"      integer, 0: for the page only
//   "roles"                array of role objects, the five built-in roles below
//   "users"                array of user objects, the built-in administrator below
//   "auditLog"             array of {"ts","actor","event"}, newest first, at most 100
// A role is "id", "name", "description", "isSystem", "fullAccess", "allowedViews",
// "allowedSuiteTabs" and "actions" (the eight permissions of kPermissions, booleans), in that
// order. A user is "id", "name", "username", "roleId", "pinHash", "active",
// "useCustomPermissions", "allowedViews", "allowedSuiteTabs", "actions", "createdAt", with any
// further members a client saved. A member missing or of another type takes its default.
// "quorvi_rbac.json.good" beside it holds the last store this program wrote.
#include "suite/staff/staff_store.h"

#include "platform/local_time.h"
#include "suite/staff/staff_config.h"

namespace zc {

namespace {

struct BuiltInRole {
  const char* id;
  const char* name;
  const char* description;
  bool full_access;
  std::initializer_list<const char*> views;
  std::initializer_list<const char*> tabs;
  bool actions[8];  // in the order of kPermissions
};

const BuiltInRole kBuiltInRoles[] = {
    {"admin", "Owner / Administrator",
     "Full unrestricted access to every screen, financial report, user management, backups & settings.",
     true, {"*"}, {"*"}, {true, true, true, true, true, true, true, true}},
    {"manager", "Branch / Shift Manager",
     "Operational oversight, daily reports, stock & staff workflows; cannot delete backups or manage admin accounts.",
     false, {"*"}, {"customers", "hardware", "backups", "updates", "support", "about"},
     {true, true, false, true, true, true, false, false}},
    {"cashier", "Cashier / Front Desk",
     "Counter operations, sales, collections, check-ins & receipts. Hides financial reports, payouts & settings.",
     false, {"__preset_frontdesk__"}, {"customers", "hardware"},
     {true, false, false, false, true, false, false, false}},
    {"accountant", "Accountant / Auditor",
     "Financial oversight, reconciliation, reports & exports. Cannot alter system settings or delete records.",
     false, {"__preset_finance__"}, {"customers", "backups", "about"},
     {false, false, false, true, true, true, false, false}},
    {"viewer", "Read-Only Viewer",
     "Inspect assigned screens only. All create, edit, delete, refund & settings actions are blocked.",
     false, {"0"}, {}, {false, false, false, false, true, false, false, false}},
};

StoreJson Strings(std::initializer_list<const char*> items) {
  StoreJson out = StoreJson::array();
  for (const char* item : items) out.push_back(item);
  return out;
}

StoreJson Actions(const bool (&granted)[8]) {
  StoreJson out = StoreJson::object();
  for (size_t i = 0; i < 8; ++i) out[kPermissions[i]] = granted[i];
  return out;
}

StoreJson BuiltInAdministrator() {
  const bool all[8] = {true, true, true, true, true, true, true, true};
  StoreJson user = StoreJson::object();
  user["id"] = "usr-admin";
  user["name"] = "Admin / Owner";
  user["username"] = "admin";
  user["roleId"] = "admin";
  user["pinHash"] = "";
  user["active"] = true;
  user["useCustomPermissions"] = false;
  user["allowedViews"] = Strings({"*"});
  user["allowedSuiteTabs"] = Strings({"*"});
  user["actions"] = Actions(all);
  user["createdAt"] = LocalTimestamp();
  return user;
}

}  // namespace

StoreJson DefaultStaffStore() {
  StoreJson roles = StoreJson::array();
  for (const BuiltInRole& r : kBuiltInRoles) {
    StoreJson role = StoreJson::object();
    role["id"] = r.id;
    role["name"] = r.name;
    role["description"] = r.description;
    role["isSystem"] = true;
    role["fullAccess"] = r.full_access;
    role["allowedViews"] = Strings(r.views);
    role["allowedSuiteTabs"] = Strings(r.tabs);
    role["actions"] = Actions(r.actions);
    roles.push_back(std::move(role));
  }
  StoreJson store = StoreJson::object();
  store["enabled"] = false;
  store["requireLoginOnStart"] = false;
  store["autoLockMinutes"] = 0;
  store["roles"] = std::move(roles);
  store["users"] = StoreJson::array({BuiltInAdministrator()});
  store["auditLog"] = StoreJson::array();
  return store;
}

std::string GoodCopyPath(const std::string& store_path) { return store_path + ".good"; }

void WriteStaffStore(const std::string& path, const StoreJson& store) {
  SaveStore(path, store);
  SaveStore(GoodCopyPath(path), store);
}

StaffSnapshot StaffStore::Current(const FileStamp& stamp) {
  if (!loaded_ || stamp != stamp_) {
    cached_ = Load();
    stamp_ = stamp;
    loaded_ = true;
  }
  return cached_;
}

void StaffStore::Publish(StoreJson store, const FileStamp& stamp) {
  cached_ = {std::make_shared<const StoreJson>(std::move(store)), StoreHealth::kGood};
  stamp_ = stamp;
  loaded_ = true;
}

StaffSnapshot StaffStore::Load() const {
  const bool exists = StampOf(path_).exists;
  if (exists) {
    if (auto store = ReadStoreIfValid(path_, StoreJson::value_t::object))
      return {std::make_shared<const StoreJson>(std::move(*store)), StoreHealth::kGood};
  }
  if (auto copy = ReadStoreIfValid(GoodCopyPath(path_), StoreJson::value_t::object))
    return {std::make_shared<const StoreJson>(std::move(*copy)), StoreHealth::kFromGoodCopy};
  return {std::make_shared<const StoreJson>(DefaultStaffStore()),
          exists ? StoreHealth::kUnusable : StoreHealth::kGood};
}

}  // namespace zc
