// The permission rule, finding users, the audit log's cap and the views sent to clients.
#include "suite/staff/staff_config.h"

#include <gtest/gtest.h>

#include "suite/staff/staff_store.h"

namespace zc {
namespace {

// Members of extra are added, or replace the base ones of the same name. The id is "u" throughout,
// so any access in the permission table comes from the role id or the extras, not from the user's
// id.
StoreJson User(const char* role, StoreJson extra = StoreJson::object()) {
  StoreJson user = {{"id", "u"}, {"roleId", role}};
  for (const auto& [key, value] : extra.items()) user[key] = value;
  return user;
}

TEST(StaffConfig, PermissionRule) {
  StoreJson store = DefaultStaffStore();
  StoreJson without_admin_role = store;
  // The admin role is the first default role. With it gone, the "ADMIN" row can only be granted
  // through the role id itself, compared without regard to case.
  without_admin_role["roles"].erase(0);
  StoreJson full_custom = store;
  // This role has no actions at all, so its grant must come from fullAccess.
  full_custom["roles"].push_back({{"id", "owner2"}, {"fullAccess", true}});
  // Rows point at the stores above, which must outlive the table, but hold their users by value.
  // An empty actions object differs from an absent one: the manager with {} loses canCreate, while
  // the manager with no actions member keeps the role's.
  struct Case {
    const char* what;
    const StoreJson* store;
    StoreJson user;
    const char* permission;
    bool granted;
  } cases[] = {
      {"role's actions", &store, User("Cashier"), "canCreate", true},
      {"role's actions", &store, User("cashier"), "canEdit", false},
      {"unknown permission", &store, User("cashier"), "canFly", false},
      {"suspended", &store, User("admin", {{"active", false}}), "canCreate", false},
      {"active of another type counts as true", &store, User("cashier", {{"active", "no"}}), "canCreate", true},
      {"admin id without the role", &without_admin_role, User("ADMIN"), "canManageUsers", true},
      {"a full-access role", &full_custom, User("owner2"), "canDelete", true},
      {"custom actions replace the role's", &store,
       User("viewer", {{"useCustomPermissions", true}, {"actions", {{"canDelete", true}}}}), "canDelete", true},
      {"custom actions replace the role's", &store,
       User("manager", {{"useCustomPermissions", true}, {"actions", StoreJson::object()}}), "canCreate", false},
      {"custom without actions falls back", &store, User("manager", {{"useCustomPermissions", true}}), "canCreate",
       true},
      {"custom is ignored when off", &store, User("viewer", {{"actions", {{"canDelete", true}}}}), "canDelete", false},
      {"unknown role", &store, User("nobody"), "canPrint", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StaffCan(*c.store, &c.user, c.permission), c.granted);
  }
  EXPECT_FALSE(StaffCan(store, nullptr, "canPrint"));
}

TEST(StaffConfig, UsersAreFoundByIdFirstThenUsernameIgnoringCase) {
  // The plain string checks that elements which are not objects are skipped. The second element's
  // username equals the third's id, so the order of the list decides who is found.
  StoreJson store = {{"users",
                      {"not a user", {{"id", "usr-1"}, {"username", "usr-2"}}, {{"id", "usr-2"}, {"username", "ann"}}}}};
  EXPECT_EQ((*FindStaffUser(store, " USR-2 "))["id"], "usr-1");  // the first element that matches either
  EXPECT_EQ((*FindStaffUser(store, "Ann"))["id"], "usr-2");
  // Blank text finds nobody.
  EXPECT_EQ(FindStaffUser(store, "  "), nullptr);
  EXPECT_EQ(FindStaffUser(store, "bob"), nullptr);
}

TEST(StaffConfig, TheAuditLogKeepsTheNewestHundred) {
  StoreJson store = {{"auditLog", "not a list"}};
  // The 101st append passes the cap by one, so event 1 is dropped and event 2 ends up at index 99.
  // Its blank actor is stored as "System".
  for (int i = 1; i <= 101; ++i) AppendAudit(store, i == 101 ? "  " : "Ann", "event " + std::to_string(i));
  ASSERT_EQ(store["auditLog"].size(), 100u);
  EXPECT_EQ(store["auditLog"][0]["event"], "event 101");
  EXPECT_EQ(store["auditLog"][0]["actor"], "System");
  EXPECT_EQ(store["auditLog"][99]["event"], "event 2");
}

TEST(StaffConfig, ClientsNeverSeePinHashes) {
  StoreJson store = DefaultStaffStore();
  // Only text that is not blank counts as a PIN: " x " gives hasPin true, while the " " of the
  // second user gives false.
  store["users"][0]["pinHash"] = " x ";
  store["users"][0]["pin"] = "1234";
  store["users"].push_back({{"id", "usr-b"}, {"pinHash", " "}});
  const StoreJson view = StaffConfigView(store, nullptr, "");
  // Searching the whole dumped view catches a leak at any depth, including the plain "pin" member.
  const std::string text = view.dump();
  EXPECT_EQ(text.find("pinHash"), std::string::npos);
  EXPECT_EQ(text.find("1234"), std::string::npos);
  EXPECT_EQ(view["users"][0]["hasPin"], true);
  EXPECT_EQ(view["users"][1]["hasPin"], false);
  // With no user passed in, the view falls back to the built-in admin until access control is
  // enabled; after that it reports null.
  EXPECT_EQ(view["currentUser"]["id"], "usr-admin");
  store["enabled"] = true;
  EXPECT_TRUE(StaffConfigView(store, nullptr, "").at("currentUser").is_null());
}

}  // namespace
}  // namespace zc
