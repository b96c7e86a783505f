// The permission gate over every route of the system, by method, path and who asks, with staff
// access on; and that it stays out of the way while access is off.
#include "suite/staff/staff_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text.h"
#include "staff_fixture.h"
#include "support/fake_programs.h"

namespace zc {
namespace {

// Who asks, in the order of a row's outcome letters.
constexpr const char* kWho[] = {"anonymous", "viewer", "cashier", "accountant", "manager", "admin", "suspended"};

// P passes; S is the 401 sign-in reply; R the read-only 403; X the restricted 403; E the
// export 403.
struct Row {
  const char* method;
  const char* path;
  const char* body;
  // Indexed by the same number as kWho, so it must hold seven letters: in "SRPRPPS" index 3 is the
  // accountant's R. A shorter string would make the matrix test compare with the terminator or
  // read past it.
  const char* outcomes;  // one letter per entry of kWho
};

// The last letter is S and not X because a suspended account's token is treated as no token, so
// that person gets the same sign-in reply as an anonymous one.
constexpr const char* kReads = "SPPPPPS";
constexpr const char* kOpen = "PPPPPPP";
// The viewer (index 1) and the accountant (index 3) get the read-only reply; the cashier, manager
// and admin pass.
constexpr const char* kChanges = "SRPRPPS";  // canCreate or canEdit
// Has the same letters as kDeletes but stands for a separate rule, so either can change without
// touching the other's rows.
constexpr const char* kSettings = "SXXXXPS";
constexpr const char* kDeletes = "SXXXXPS";
// Differs from kReads at the viewer and the cashier: they may look at data, but get a refusal of
// their own when they ask to take it away.
constexpr const char* kExports = "SEEPPPS";

// The body matters as well as the method and path. POST /api/quorvi/customers appears twice: with
// the action "Delete", capital included, it is judged as a delete, and with "save" as an ordinary
// change. Some POST routes, such as check-update, count as reads because the viewer may use them.
const Row kRows[] = {
    // Ledger routes.
    {"GET", "/api/state", "", kReads},
    {"GET", "/api/weigh-view", "", kReads},
    {"GET", "/api/advance-view", "", kReads},
    {"GET", "/api/payout-view", "", kReads},
    {"GET", "/api/report-preview", "", kReads},
    {"GET", "/api/farmer-account", "", kReads},
    {"GET", "/api/day-summary", "", kReads},
    {"GET", "/api/download", "", kExports},
    {"POST", "/api/settings", "{}", kSettings},
    {"POST", "/api/preset", "{}", kSettings},
    {"POST", "/api/farmer", "{}", kChanges},
    {"POST", "/api/weigh-in", "{}", kChanges},
    {"POST", "/api/receipt-resend", "{}", kChanges},
    {"POST", "/api/advance", "{}", kChanges},
    {"POST", "/api/payout", "{}", kChanges},
    {"POST", "/api/route-intake", "{}", kChanges},
    {"POST", "/api/bonus-run", "{}", kChanges},
    {"POST", "/api/import-mpesa", "a,b\n", kChanges},
    {"POST", "/api/assign-unmatched", "{}", kChanges},
    {"POST", "/api/template", "", kChanges},
    {"POST", "/api/weigh-in-reversal", "{}", kDeletes},
    {"POST", "/api/advance-reversal", "{}", kDeletes},
    {"POST", "/api/export-reports", "{}", kExports},
    // Suite routes open to the sign-in screen.
    {"GET", "/api/quorvi/rbac/config", "", kOpen},
    {"GET", "/api/quorvi/info", "", kOpen},
    {"GET", "/api/quorvi/sync/ping", "", kOpen},
    {"POST", "/api/quorvi/rbac/login", "{}", kOpen},
    {"POST", "/api/quorvi/rbac/logout", "{}", kOpen},
    // Suite reads.
    {"GET", "/api/quorvi/customer-paystack/verify", "", kReads},
    {"GET", "/api/quorvi/customer-paypal/verify", "", kReads},
    {"GET", "/api/quorvi/hardware/scan", "", kReads},
    {"GET", "/api/quorvi/backup/status", "", kReads},
    {"GET", "/api/quorvi/business-profile", "", kReads},
    {"GET", "/api/quorvi/customers", "", kReads},
    {"GET", "/api/quorvi/sync/rejected", "", kReads},
    {"GET", "/api/quorvi/sync/export", "", kExports},
    {"GET", "/api/quorvi/backup/download", "", kExports},
    // Suite changes.
    {"POST", "/api/quorvi/integrations", "{}", kSettings},
    {"POST", "/api/quorvi/backup/config", "{}", kSettings},
    {"POST", "/api/quorvi/backup/run-now", "{}", kSettings},
    {"POST", "/api/quorvi/backup/restore", "{}", kSettings},
    {"POST", "/api/quorvi/business-profile", "{}", kSettings},
    {"POST", "/api/quorvi/backup/cloud/restore", "{}", kSettings},
    {"POST", "/api/quorvi/restart-update", "{}", kSettings},
    {"POST", "/api/quorvi/sync/import", "{}", kChanges},
    {"POST", "/api/quorvi/sync/cloud-now", "{}", kSettings},
    {"POST", "/api/quorvi/sync/rejected/clear", "{}", kSettings},
    {"POST", "/api/quorvi/backup/pick-folder", "{}", kSettings},
    {"DELETE", "/api/quorvi/customers", "", kDeletes},
    {"POST", "/api/quorvi/customers", R"({"action":"Delete"})", kDeletes},
    {"POST", "/api/quorvi/backup/cloud/delete", "{}", kDeletes},
    {"POST", "/api/quorvi/hardware/scan", "{}", kReads},
    {"POST", "/api/quorvi/check-update", "{}", kReads},
    {"POST", "/api/quorvi/open-url", "{}", kReads},
    {"POST", "/api/quorvi/notify", "{}", kReads},
    {"POST", "/api/quorvi/backup/cloud/status", "{}", kReads},
    {"POST", "/api/quorvi/support-ticket", "{}", kChanges},
    {"POST", "/api/quorvi/hardware/print", "{}", kChanges},
    {"POST", "/api/quorvi/hardware/cash-drawer", "{}", kChanges},
    {"POST", "/api/quorvi/sms/send", "{}", kChanges},
    {"POST", "/api/quorvi/messaging/send", "{}", kChanges},
    {"POST", "/api/quorvi/provider-request", "{}", kChanges},
    {"POST", "/api/quorvi/customers", R"({"action":"save"})", kChanges},
    {"POST", "/api/quorvi/customer-paystack/charge", "{}", kChanges},
    {"POST", "/api/quorvi/customer-paypal/create", "{}", kChanges},
    // Other methods and paths no route has: decided by the same rules.
    {"OPTIONS", "/api/settings", "", kOpen},
    {"PATCH", "/api/settings", "{}", kSettings},
    {"PUT", "/api/weigh-in", "{}", kChanges},
    {"post", "/api/weigh-in", "{}", kChanges},
    {"HEAD", "/api/state", "", kReads},
    {"GET", "/api/no-such-route", "", kReads},
    {"GET", "/index.html", "", kOpen},
};

// Holds one live token per kind of user, so a test can ask as anyone without signing in again.
class StaffGateTest : public testing::StaffFixture, public ::testing::Test {
 protected:
  // Requests that pass run their routes: lp and lpstat are fakes, so nothing is ever printed.
  StaffGateTest() : old_path_(std::getenv("PATH")) { setenv("PATH", printers_.Path().c_str(), 1); }
  // The destructor body runs before the members are destroyed, so PATH stops naming the fake
  // programs before printers_ goes away.
  ~StaffGateTest() override { setenv("PATH", old_path_.c_str(), 1); }

  // Everyone signs in; then "susp" is suspended.
  void SetUp() override {
    // StoreWithUsers leaves "susp" suspended, and sign-in refuses a suspended account. Entry 5 is
    // therefore made active for as long as it takes to get a token.
    StoreJson store = StoreWithUsers(true);
    store["users"][5]["active"] = true;
    WriteStore(store);
    // Both arrays follow the order of kWho. Index 0 is anonymous and has nothing to sign in with,
    // which is why the loop starts at 1.
    const char* users[] = {"", "viewer", "cashier", "accountant", "manager", "admin", "susp"};
    const char* pins[] = {"", "2222", "3333", "4444", "5555", "1111", "6666"};
    for (int i = 1; i < 7; ++i) tokens_[i] = TokenOf(users[i], pins[i]);
    // Writing the plain store again suspends "susp" while its token is already open. The last
    // column thus tests a session that outlived its account's suspension, not a refused sign-in.
    WriteStore(StoreWithUsers(true));
  }

  // Indexed like kWho; entry 0 stays empty.
  std::string tokens_[7];
  testing::FakePrograms printers_{{"lp", "lpstat"}};
  std::string old_path_;
};

// Separates the gate's refusals from everything else. A route's own error, such as a 422 for an
// empty body, still counts as P because the request got past the gate. A gate reply whose status
// or wording is not one of the four known pairs gives '?', which no row contains, so a changed
// message fails the test.
char OutcomeOf(const testing::Reply& r) {
  if (!r.handled || (!r.json.contains("rbacRequired") && !r.json.contains("rbacDenied"))) return 'P';
  const std::string error = r.json.value("error", "");
  if (r.status == 401 && error == "Please sign in with your staff account to perform this action.") return 'S';
  if (r.status == 403 && error == "Your account has read-only access and cannot create or modify records.") return 'R';
  if (r.status == 403 && error == "This action is restricted by your administrator.") return 'X';
  if (r.status == 403 && error == "Your account does not have permission to export or download data.") return 'E';
  return '?';
}

TEST_F(StaffGateTest, EveryRouteByMethodPathAndRole) {
  // An empty token would be judged as anonymous and show up as many misleading S results, so the
  // test stops here if a sign-in failed.
  for (int i = 1; i < 7; ++i) ASSERT_FALSE(tokens_[i].empty()) << kWho[i];
  for (const Row& row : kRows) {
    // The tokens are reused for the whole table. The logout row sends "{}" with the token in the
    // query, and the rows after it still expect that token to work, so that request must not end
    // the session.
    for (int who = 0; who < 7; ++who) {
      SCOPED_TRACE(std::string(row.method) + " " + row.path + " as " + kWho[who]);
      const std::string query = who == 0 ? "" : "_qrv_tok=" + tokens_[who];
      EXPECT_EQ(OutcomeOf(Call(row.method, row.path, row.body, query)), row.outcomes[who]);
    }
  }
}

TEST_F(StaffGateTest, TokenComesFromTheQueryFirstThenTheBody) {
  const std::string viewer = tokens_[1], cashier = tokens_[2];
  // The token has a blank on each side inside the quotes, so the gate has to trim it. The body
  // names it _qrvToken, while the query calls it _qrv_tok.
  const std::string body = R"({"_qrvToken":" )" + cashier + R"( "})";
  EXPECT_EQ(OutcomeOf(Call("POST", "/api/weigh-in", body)), 'P');
  // The viewer's R, with the cashier's token still in the body, shows that the query wins. The
  // parameter name is matched ignoring case.
  EXPECT_EQ(OutcomeOf(Call("POST", "/api/weigh-in", body, "_QRV_TOK=" + viewer)), 'R');
  // A body that does not parse must not stop the query token from being read, here as the second
  // parameter.
  EXPECT_EQ(OutcomeOf(Call("POST", "/api/weigh-in", "{not json", "x=1&_qrv_tok=" + cashier)), 'P');
  EXPECT_EQ(OutcomeOf(Call("POST", "/api/weigh-in", "{not json")), 'S');
  EXPECT_EQ(OutcomeOf(Call("POST", "/api/weigh-in", "", "_qrv_tok=" + LowerAscii(cashier))), 'P');
}

TEST_F(StaffGateTest, ASignedOutOrSuspendedTokenIsAnonymousOnTheNextRequest) {
  const std::string cashier = tokens_[2];
  // Logout takes the token from the body. The session is gone at once, so the next read gets the
  // sign-in reply.
  Call("POST", "/api/quorvi/rbac/logout", StoreJson{{"token", cashier}}.dump());
  EXPECT_EQ(OutcomeOf(Call("GET", "/api/state", "", "_qrv_tok=" + cashier)), 'S');

  const std::string manager = tokens_[4];
  StoreJson store = ReadStoreFile();
  // The account is suspended by editing the store and not through a route, so nothing closes the
  // manager's session. The S below holds only if the gate checks the account in the store again on
  // each request.
  for (StoreJson& user : store["users"])
    if (user["id"] == "usr-manager") user["active"] = false;
  WriteStore(store);
  EXPECT_EQ(OutcomeOf(Call("GET", "/api/state", "", "_qrv_tok=" + manager)), 'S');
}

TEST_F(StaffGateTest, WithAccessOffEverythingPassesAndTheWorkstationRuleHolds) {
  WriteStore(StoreWithUsers(false));
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    // Checked on its own below, because with access off this route answers 403 to a client that is
    // not the workstation.
    if (std::string(row.path) == "/api/quorvi/open-url") continue;
    // Sent without a token, so P shows that the gate asks for no sign-in here.
    EXPECT_EQ(OutcomeOf(Call(row.method, row.path, row.body)), 'P');
  }
  EXPECT_EQ(Call("POST", "/api/quorvi/open-url", "{}").status, 403);  // from another device
  // With access on, the gate decides instead: a signed-in viewer may ask to open a link.
  WriteStore(StoreWithUsers(true));
  // The 422 is the route's own answer to a body without a link, so the request did get through the
  // gate. The token from SetUp still works although the store was rewritten twice since.
  EXPECT_EQ(Call("POST", "/api/quorvi/open-url", "{}", "_qrv_tok=" + tokens_[1]).status, 422);
}

}  // namespace
}  // namespace zc
