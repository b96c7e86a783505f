// The staff routes through the suite's dispatcher: the configuration, sign-in with its refusals,
// the PIN throttle shared with the save route's admin PIN, the upgrade of earlier hashes, saving
// with its checks, sign-out and the page's audit events.
#include "suite/staff/staff_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/text.h"
#include "staff_fixture.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

// Sign-in and the save route's admin PIN are both checked against this one text.
constexpr const char* kTooMany = "Too many wrong PINs. Try again in 30 seconds.";

class StaffRoutesTest : public testing::StaffFixture, public ::testing::Test {
 protected:
  // The pointer leads into the store passed in, so that store must outlive it. Null means there is
  // no such id.
  const StoreJson* User(const StoreJson& store, const std::string& id) {
    for (const StoreJson& user : store["users"])
      if (user["id"] == id) return &user;
    return nullptr;
  }
  // The store read here is a temporary that lasts until the end of the statement, long enough for
  // the hash to be copied out. The id must exist, as the result of User is not checked.
  std::string HashOf(const std::string& id) { return (*User(ReadStoreFile(), id))["pinHash"]; }
  // Comes from another device unless told otherwise. Credentials travel in the body, as "token" or
  // "adminPin".
  Reply Save(const StoreJson& body, const std::string& client = kLan) {
    return Call("POST", "/api/quorvi/rbac/save", body.dump(), "", client);
  }
};

TEST_F(StaffRoutesTest, WithoutAStoreTheConfigurationIsTheDefaultAndNothingIsWritten) {
  const Reply r = Call("GET", "/api/quorvi/rbac/config");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["enabled"], false);
  // Joined into one string so that a single comparison checks both the set of roles and their
  // order.
  std::string roles;
  for (const StoreJson& role : r.json["roles"]) roles += role["id"].get<std::string>() + " ";
  EXPECT_EQ(roles, "admin manager cashier accountant viewer ");
  ASSERT_EQ(r.json["users"].size(), 1u);
  // The page learns whether a PIN is set from hasPin and never receives the hash.
  EXPECT_FALSE(r.json["users"][0].contains("pinHash"));
  EXPECT_EQ(r.json["users"][0]["hasPin"], false);
  // With access off nobody signs in, so the administrator is the current user, without a token.
  EXPECT_EQ(r.json["currentUser"]["id"], "usr-admin");
  EXPECT_TRUE(r.json["auditLog"].empty());
  EXPECT_FALSE(r.json.contains("token"));
  // Reading the configuration must not create the store file.
  EXPECT_FALSE(fs::exists(StorePath()));
}

TEST_F(StaffRoutesTest, SignInRefusals) {
  StoreJson store = StoreWithUsers(true);
  // Has no pinHash, which is a different refusal from a wrong PIN.
  store["users"].push_back({{"id", "usr-nopin"}, {"username", "nopin"}, {"roleId", "cashier"}});
  WriteStore(store);
  // The suspended user sends the right PIN, so the 403 can come only from the suspension. The
  // cashier has two wrong tries here, below the five that would lock the account and turn the
  // answer into a 429.
  struct Case {
    const char* user;
    const char* pin;
    int status;
    const char* error;
  } cases[] = {
      {"nobody", "1111", 404, "User account not found."},
      {"", "1111", 404, "User account not found."},
      {"susp", "6666", 403, "This staff account is currently suspended. Contact your administrator."},
      {"cashier", "3334", 401, "Incorrect PIN. Please try again."},
      {"cashier", "", 401, "Incorrect PIN. Please try again."},
      {"nopin", "", 401, "This account has no PIN yet. Ask your administrator to set one before signing in."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pin);
    const Reply r = Login(c.user, c.pin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json["error"], c.error);
  }
  // With access off, an account without a PIN signs in with anything, even one saved without an id.
  store["enabled"] = false;
  // Without an id this user can be found by the username alone.
  store["users"].push_back({{"username", "noid"}, {"roleId", "viewer"}});
  WriteStore(store);
  EXPECT_EQ(Login("NOPIN", "whatever").status, 200);
  EXPECT_EQ(Login("noid", "").status, 200);
}

TEST_F(StaffRoutesTest, AnEarlierHashSignsInAndIsReplacedByTheSlowForm) {
  WriteStore(StoreWithUsers(true));
  // The user name is matched ignoring case, and the blanks around the PIN are trimmed.
  const Reply r = Login("ADMIN", " 1111 ");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(StartsWith(r.json["token"].get<std::string>(), "QRVSESS-"));
  EXPECT_EQ(r.json["user"]["id"], "usr-admin");
  EXPECT_FALSE(r.json["user"].contains("pinHash"));
  EXPECT_EQ(r.json["config"]["currentUser"]["id"], "usr-admin");
  EXPECT_EQ(r.json["config"]["token"], r.json["token"]);

  // The sign-in itself rewrites the stored hash, since that is when the plain PIN is at hand.
  const std::string upgraded = HashOf("usr-admin");
  EXPECT_TRUE(StartsWith(upgraded, "pbkdf2-sha256$")) << upgraded;
  // The newest audit entry comes first, so index 0 is the latest event.
  EXPECT_EQ(ReadStoreFile()["auditLog"][0]["event"], "Signed in (admin)");
  // Signs in by id instead of username, this time against the upgraded hash.
  EXPECT_EQ(Login("usr-admin", "1111").status, 200);
  EXPECT_EQ(HashOf("usr-admin"), upgraded);  // upgraded once
  // A wrong PIN must still fail against the new form of the hash.
  EXPECT_EQ(Login("admin", "1112").status, 401);
}

TEST_F(StaffRoutesTest, FiveWrongPinsLockTheAccountForThatAddressWithOneAuditEntry) {
  WriteStore(StoreWithUsers(true));
  // The fifth wrong PIN still gets a plain 401; the lock shows from the sixth try on.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login("cashier", "0000").status, 401);
  const Reply locked = Login("cashier", "3333");  // the right PIN too
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.json["error"], kTooMany);
  EXPECT_EQ(locked.retry_after, "30");
  EXPECT_EQ(Login("usr-cashier", "0000").status, 429);  // the account, by either name

  // Seven tries leave one entry: single wrong PINs are not logged, and the two refused while
  // locked add nothing. The actor is the account under attempt, as nobody is signed in.
  const StoreJson log = ReadStoreFile()["auditLog"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["actor"], "The cashier");
  EXPECT_TRUE(StartsWith(log[0]["event"].get<std::string>(), "Failed PIN sign-in attempt blocked"));

  // The count belongs to the pair of address and account, so neither a different address nor a
  // different account is held up by it.
  EXPECT_EQ(Login("cashier", "3333", "127.0.0.1").status, 200);  // another address
  EXPECT_EQ(Login("viewer", "2222").status, 200);                // another account
}

TEST_F(StaffRoutesTest, SignInAndTheSaveRoutesAdminPinShareTheCounter) {
  WriteStore(StoreWithUsers(true));
  // Four wrong sign-ins here and one wrong admin PIN on the save route make the five that lock
  // both. With separate counters neither would have reached the limit.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login("admin", "9999").status, 401);
  // The save route answers a wrong admin PIN with 403 and not the 401 of sign-in, yet it counts
  // just the same.
  const Reply wrong = Save({{"adminPin", "9999"}, {"enabled", true}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.json["rbacDenied"], true);
  EXPECT_EQ(Login("admin", "1111").json["error"], kTooMany);
  EXPECT_EQ(Save({{"adminPin", "1111"}, {"autoLockMinutes", 5}}).json["error"], kTooMany);
  // The right admin PIN was refused while locked, so the setting keeps its old value of 0.
  EXPECT_EQ(ReadStoreFile()["autoLockMinutes"], 0);

  // From the workstation the right admin PIN saves, and clears that address's count.
  const Reply saved = Save({{"adminPin", "1111"}, {"autoLockMinutes", 5}}, "127.0.0.1");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(ReadStoreFile()["autoLockMinutes"], 5);
}

TEST_F(StaffRoutesTest, OnceAccessIsOnOnlyAUserManagerOrTheAdminPinMaySave) {
  WriteStore(StoreWithUsers(true));
  const std::string manager = TokenOf("manager", "5555");
  const std::string admin = TokenOf("admin", "1111");
  // Taken after both sign-ins, because signing in changes the store itself by upgrading the hash
  // and adding an audit entry.
  const std::string before = ReadStoreFile().dump();
  // Three ways to lack the right: no credentials, a manager's token, and a PIN that is the
  // viewer's and not the administrator's. The one wrong PIN stays below the lock.
  for (const StoreJson& body : {StoreJson{{"autoLockMinutes", 9}}, StoreJson{{"token", manager}, {"autoLockMinutes", 9}},
                                StoreJson{{"adminPin", "2222"}, {"autoLockMinutes", 9}}}) {
    const Reply r = Save(body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json["error"], "Administrator permission or Admin PIN is required to update users and roles.");
  }
  EXPECT_EQ(ReadStoreFile().dump(), before);
  // The auditNote becomes the text of the audit entry, and the actor is the name of the session's
  // user.
  const Reply r = Save({{"token", admin}, {"autoLockMinutes", 9}, {"auditNote", "Lock sooner"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["autoLockMinutes"], 9);
  EXPECT_EQ(r.json["currentUser"]["id"], "usr-admin");
  EXPECT_EQ(ReadStoreFile()["auditLog"][0]["event"], "Lock sooner");
  EXPECT_EQ(ReadStoreFile()["auditLog"][0]["actor"], "Admin / Owner");
}

TEST_F(StaffRoutesTest, SaveRefusalsWriteNothing) {
  // Access is off, so the saves need no token from the workstation and are refused for their
  // content alone.
  StoreJson off = StoreWithUsers(false);
  WriteStore(off);
  const std::string before = ReadStoreFile().dump();
  // Suspends the one administrator in the list, which would leave nobody able to manage staff.
  StoreJson admin_off = off["users"];
  admin_off[0]["active"] = false;
  StoreJson new_admin_without_pin = StoreJson::array();  // a user sent without a PIN keeps its old one
  // This list replaces the users with a single new administrator. There is no earlier PIN to keep
  // for an unknown id, so turning access on would lock everyone out.
  new_admin_without_pin.push_back(StoreJson::object());
  new_admin_without_pin[0]["id"] = "usr-new";
  new_admin_without_pin[0]["roleId"] = "admin";
  // The first administrator has a PIN, so the refusal is about Boss alone. The role "ADMIN" is
  // matched ignoring case; otherwise this account would slip past the check.
  StoreJson second_admin_without_pin = off["users"];
  second_admin_without_pin.push_back({{"id", "usr-boss"}, {"name", "Boss"}, {"roleId", "ADMIN"}});
  // Sign-in accepts a username or an id, so a username equal to another user's id would be
  // ambiguous. The comparison ignores case.
  StoreJson username_is_an_id = off["users"];
  username_is_an_id[1]["username"] = "USR-CASHIER";
  struct Case {
    StoreJson body;
    const char* error;
  } cases[] = {
      {{{"users", admin_off}}, "At least one active Owner / Administrator account must remain enabled."},
      {{{"enabled", true}, {"users", new_admin_without_pin}},
       "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access."},
      {{{"enabled", true}, {"users", second_admin_without_pin}},
       "Set a 4-8 digit PIN for Boss before turning on Staff Access: every account with full access needs one."},
      {{{"users", username_is_an_id}}, "The username \"USR-CASHIER\" is another user's id. Choose a different username."},
  };
  for (const Case& c : cases) {
    const Reply r = Save(c.body, "127.0.0.1");  // with access off, staff are managed at the workstation
    SCOPED_TRACE(c.error);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json["error"], c.error);
  }
  // One comparison of the whole file covers the four refusals: none may leave a partial change or
  // an audit entry.
  EXPECT_EQ(ReadStoreFile().dump(), before);
}

TEST_F(StaffRoutesTest, TurningAccessOnWithANewAdminPinSignsTheAdminIn) {
  StoreJson users = DefaultStaffStore()["users"];
  // The plain PIN goes in "pin", and the stored entry gets a hash of it.
  users[0]["pin"] = "4321";
  users.push_back({{"name", "New clerk"}, {"username", "clerk"}, {"roleId", "cashier"}, {"pin", "8888"}});
  // The same request is refused from another device, so a machine on the network cannot be the one
  // to turn access on.
  EXPECT_EQ(Save({{"enabled", true}, {"users", users}}).status, 403);  // not from another device
  const Reply r = Save({{"enabled", true}, {"users", users}}, "127.0.0.1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["enabled"], true);
  EXPECT_EQ(r.json["currentUser"]["id"], "usr-admin");
  // From this reply on the gate asks for a token, so without one the owner would be signed out by
  // their own save.
  ASSERT_TRUE(r.json.contains("token"));
  const StoreJson stored = ReadStoreFile();
  EXPECT_TRUE(StartsWith(stored["users"][0]["pinHash"].get<std::string>(), "pbkdf2-sha256$"));
  // The plain PIN must not end up in the file.
  EXPECT_FALSE(stored["users"][1].contains("pin"));
  // The clerk was sent without an id, so the save makes one.
  EXPECT_TRUE(StartsWith(stored["users"][1]["id"].get<std::string>(), "usr-"));
  EXPECT_EQ(Login("clerk", "8888").status, 200);

  // A later save without PINs keeps every hash.
  const std::string hash = stored["users"][0]["pinHash"];
  // These users come from a reply, which carries no hashes, and go back as they are. If the save
  // took a missing PIN as an empty one, it would wipe them.
  StoreJson again = r.json["users"];
  ASSERT_EQ(Save({{"token", r.json["token"]}, {"users", again}}).status, 200);
  EXPECT_EQ(ReadStoreFile()["users"][0]["pinHash"], hash);
}

TEST_F(StaffRoutesTest, AuditEventsNeedASessionWhileAccessIsOnAndAreRateLimited) {
  WriteStore(StoreWithUsers(true));
  // A blank event is answered with 200 even without a session, and it still counts towards the
  // limit below.
  EXPECT_EQ(Call("POST", "/api/quorvi/rbac/audit", R"({"event":"  "})").status, 200);
  const Reply anonymous = Call("POST", "/api/quorvi/rbac/audit", R"({"event":"Payout","actor":"Someone"})");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.json["rbacRequired"], true);
  const std::string token = TokenOf("cashier", "3333");
  // Claims to be "Admin", but the entry is written under the name of the session's user.
  const std::string event = StoreJson{{"token", token}, {"event", "Printed a ticket"}, {"actor", "Admin"}}.dump();
  EXPECT_EQ(Call("POST", "/api/quorvi/rbac/audit", event).status, 200);
  const StoreJson entry = ReadStoreFile()["auditLog"][0];
  EXPECT_EQ(entry["actor"], "The cashier");
  EXPECT_EQ(entry["event"], "Printed a ticket");

  // These are the blank event and the cashier's first one; the anonymous 401 is not counted. The
  // loop adds 28 more to reach 30 and ends at the first reply that is not 200.
  int accepted = 2;  // the two counted above
  while (Call("POST", "/api/quorvi/rbac/audit", event).status == 200) ++accepted;
  EXPECT_EQ(accepted, 30);
  const Reply limited = Call("POST", "/api/quorvi/rbac/audit", event);
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.retry_after.empty());
  // The limit is kept per client address, so the same token goes through from another one.
  EXPECT_EQ(Call("POST", "/api/quorvi/rbac/audit", event, "", "127.0.0.1").status, 200);  // another client
}

TEST_F(StaffRoutesTest, SignOutEndsTheSessionAndAnUnknownTokenWritesNothing) {
  // The token has the right form but was never issued. The reply is the same as for a real one,
  // and no store is created just to log it.
  EXPECT_EQ(Call("POST", "/api/quorvi/rbac/logout", R"({"token":"QRVSESS-000000000000000000000000"})").body,
            R"({"ok":true})");
  EXPECT_FALSE(fs::exists(StorePath()));

  WriteStore(StoreWithUsers(true));
  const std::string token = TokenOf("viewer", "2222");
  // This route takes the query parameter "token", where the gate reads _qrv_tok.
  EXPECT_EQ(Call("GET", "/api/quorvi/rbac/config", "", "token=" + token).json["currentUser"]["id"], "usr-viewer");
  Call("POST", "/api/quorvi/rbac/logout", StoreJson{{"token", token}}.dump());
  EXPECT_EQ(ReadStoreFile()["auditLog"][0]["event"], "Signed out / locked workstation");
  // With access on an ended session leaves no current user; the administrator stands in only while
  // access is off.
  EXPECT_TRUE(Call("GET", "/api/quorvi/rbac/config", "", "token=" + token).json["currentUser"].is_null());
}

TEST_F(StaffRoutesTest, ABrokenStoreFallsBackToTheGoodCopyOrToTheWorkstationAlone) {
  WriteStore(StoreWithUsers(true));
  const std::string token = TokenOf("admin", "1111");  // saves the store and its good copy
  // Broken in place, each time to another length, as a torn write by another program would.
  auto corrupt = [&](const char* text) { std::ofstream(StorePath(), std::ios::trunc) << text; };

  // Cut off in the middle of "true", so it does not parse.
  corrupt(R"({"enabled": tr)");
  EXPECT_EQ(Call("GET", "/api/state").status, 401);  // still on, from the good copy
  // Not handled means that the gate let the request go on to the ledger. The administrator's
  // session survives the broken file.
  EXPECT_TRUE(Call("GET", "/api/state", "", "_qrv_tok=" + token).handled == false);

  // Without the good copy there is nothing left to tell whether access was on.
  fs::remove(StorePath() + ".good");
  // Parses, but is an array where the store must be an object, so it counts as broken too.
  corrupt("[1, 2, 3]");
  const Reply lan = Call("GET", "/api/quorvi/rbac/config");
  EXPECT_EQ(lan.status, 503);
  // Another device must not be able to use the broken file to switch access off, so it gets 503
  // until the store is repaired.
  EXPECT_EQ(Save({{"enabled", false}}).status, 503);
  EXPECT_FALSE(Call("GET", "/api/state", "", "", "127.0.0.1").handled);  // the workstation passes

  // The owner repairs it from the workstation: a store with a PIN, access on again.
  StoreJson users = DefaultStaffStore()["users"];
  users[0]["pin"] = "2468";
  // Replaces the broken file with no token or admin PIN, which works because the request comes
  // from the workstation.
  ASSERT_EQ(Save({{"enabled", true}, {"users", users}}, "127.0.0.1").status, 200);
  // Back to 401 from 503: the repaired store is in use and access is on.
  EXPECT_EQ(Call("GET", "/api/state").status, 401);
  EXPECT_EQ(Login("admin", "2468").status, 200);
}

}  // namespace
}  // namespace zc
