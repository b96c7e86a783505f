// The head office's routes in process, over two real ledgers shipped to a private PostgreSQL:
// the society's figures are the centres' to the cent, a farmer of two centres is one account,
// other computers read only once signed in with the key, and a PostgreSQL that goes away is a
// 503 until it is back.
#include "api/head_office_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "headoffice/head_office_schema.h"
#include "platform/local_time.h"
#include "platform/postgres.h"
#include "support/ledger_fixture.h"
#include "support/make_request.h"
#include "support/private_postgres.h"
#include "support/ship_all.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using json = nlohmann::json;
using testing::AddFarmerTo;
using testing::AddWeighInTo;
using testing::MakeRequest;

constexpr const char* kKey = "mashamba-ya-chai-2027";
// Stands for another computer on the network. Call sends the loopback address unless a test passes
// this or some other address, and the server's answer depends on which of the two it sees.
constexpr const char* kLan = "192.168.8.21";

// The folder is declared before the ledger because members are built in order and destroyed in
// reverse: the folder exists when the database opens, and the database is closed before the folder
// object goes.
struct Centre {
  testing::TempDir dir;
  TCoopDB db{dir.path() + "zarvo_coop.sqlite3"};
};

struct Reply {
  int status = 0;
  json body;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Ship writes ledgers into the database at url_ and the server reads that same database, so a test
// posts to its centres first, ships them, and only then asks through Call. The one server is kept
// between calls, so sign-ins, lockouts and its handling of a lost database carry over from one
// request to the next.
class HeadOfficeServerTest : public ::testing::Test {
 protected:
  // The schema is put in place here, before a test can ship a ledger or build the server.
  HeadOfficeServerTest() : url_(testing::NewSharedDatabase()) {
    PgConnection pg(url_);
    MigrateHeadOffice(pg);
  }

  // The key counts only on the call that builds the server; later calls return the existing one
  // and ignore their argument. A test that wants a key must therefore call this before its first
  // Call, or reset server_ beforehand.
  HeadOfficeServer& Server(const std::string& key = "") {
    if (!server_) server_ = std::make_unique<HeadOfficeServer>(url_, "/nonexistent/", 0, key);
    return *server_;
  }

  // The tests post first and ship afterwards, so the rows written before shipping was switched on
  // have to reach PostgreSQL too.
  void Ship(Centre& centre, const std::string& code) {
    PgConnection pg(url_);
    centre.db.SwitchShipping(true);
    testing::ShipAll(centre.db, pg, code);
  }

  // Goes straight to Handle, without a socket. Query values travel in params, not in the path. A
  // reply that is not JSON becomes a discarded json value instead of an exception, so the status
  // can still be checked.
  Reply Call(const std::string& method, const std::string& path,
             const Params& params = {},
             const std::string& client = "127.0.0.1", const std::string& body = "") {
    ApiRequest request = MakeRequest(method, path, body, client);
    for (const auto& [name, value] : params) request.params.emplace(name, value);
    const ApiReply reply = Server().Handle(request);
    return {reply.status, json::parse(reply.body, nullptr, false)};
  }

  std::string url_;
  std::unique_ptr<HeadOfficeServer> server_;
};

// Amounts are compared as rounded text because the same sum can differ in its last bits when added
// in another order: 0.1 + 0.2 and 0.3 are unequal as doubles, but both give "0.30". Counts pass
// through as well, 14 becoming "14.00".
std::string Cents(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2f", TCoopDB::RoundMoney(value));
  return text;
}

// Each member of the ledger's totals, as the head office names it, read from a TCoopTotals.
const std::vector<std::pair<const char*, std::function<double(const TCoopTotals&)>>>& TotalsMembers() {
  // Static, because the function returns a reference that must outlive the call. Each name has to
  // match the JSON member exactly, as it is used as the lookup key for every centre and for the
  // society.
  static const std::vector<std::pair<const char*, std::function<double(const TCoopTotals&)>>> members = {
      {"totalNetProduceQty", [](const TCoopTotals& t) { return t.totalNetProduceQty; }},
      {"totalGrossProduceKES", [](const TCoopTotals& t) { return t.totalGrossProduceKES; }},
      {"totalCoopLevyKES", [](const TCoopTotals& t) { return t.totalCoopLevyKES; }},
      {"totalAccruedUnpaidKES", [](const TCoopTotals& t) { return t.totalAccruedUnpaidKES; }},
      {"totalOpenAdvancesKES", [](const TCoopTotals& t) { return t.totalOpenAdvancesKES; }},
      {"totalAdvancesIssuedKES", [](const TCoopTotals& t) { return t.totalAdvancesIssuedKES; }},
      {"totalFarmerPaidOutKES", [](const TCoopTotals& t) { return t.totalFarmerPaidOutKES; }},
      {"totalSharesHeldKES", [](const TCoopTotals& t) { return t.totalSharesHeldKES; }},
      {"farmerCount", [](const TCoopTotals& t) { return t.farmerCount; }},
      {"weighInCount", [](const TCoopTotals& t) { return t.weighInCount; }},
      {"advanceCount", [](const TCoopTotals& t) { return t.advanceCount; }},
      {"payoutCount", [](const TCoopTotals& t) { return t.payoutCount; }},
      {"unmatchedMpesaCount", [](const TCoopTotals& t) { return t.unmatchedMpesaCount; }},
      {"routeIntakeCount", [](const TCoopTotals& t) { return t.routeIntakeCount; }},
      {"varianceAlertCount", [](const TCoopTotals& t) { return t.varianceAlertCount; }},
      {"bonusRunCount", [](const TCoopTotals& t) { return t.bonusRunCount; }},
      {"totalBonusDeclaredKES", [](const TCoopTotals& t) { return t.totalBonusDeclaredKES; }},
  };
  return members;
}

// Postings of every kind at awkward amounts, so that cents add up differently as doubles.
void PostABusyDay(TCoopDB& db, const std::string& prefix) {
  std::string error;
  std::vector<int32_t> farmers;
  for (int f = 1; f <= 3; ++f) farmers.push_back(AddFarmerTo(db, prefix + std::to_string(f), "Route 1", 100.1 * f));
  // The remainder by three picks both farmer and session, so the first farmer delivers only in the
  // evening and the other two only in the morning. The first two get five tickets each and the
  // third four, with gross weights rising from 10.05 to 27.86.
  for (int i = 0; i < 14; ++i)
    AddWeighInTo(db, farmers[i % 3], 10.05 + i * 1.37, 0.35, i % 2 ? "GRADE_A" : "GRADE_B", i % 3 ? "Morning AM" : "Evening PM");
  TInputAdvanceRecord advance;
  ASSERT_TRUE(db.IssueAdvance({.farmer_id = farmers[0], .item_summary = "Dairy meal", .amount_kes = 33.33}, advance, error)) << error;
  TFarmerPayoutRecord payout;
  // Paid to the second farmer, while the advance above went to the first, so the payout is not
  // made to the farmer who holds the advance.
  ASSERT_TRUE(db.PayoutFarmer({.farmer_id = farmers[1], .ref_code = prefix + "PAY1", .share_retain_kes = 0.1}, payout, error)) << error;
  TRouteIntakeRecord intake;
  ASSERT_TRUE(db.RecordRouteIntake({.session_shift = "Morning AM", .route_name = "Route 1", .transporter_name = "Kamau",
                                    .plant_received_qty = 50.5, .rate_per_unit = 1.15},
                                   intake, error)) << error;
  TBonusRunRecord bonus;
  ASSERT_TRUE(db.RecordBonusRun({.period_label = "Q4", .bonus_rate_per_unit = 0.33}, bonus, error)) << error;
}

TEST_F(HeadOfficeServerTest, TheSocietysFiguresAreTheCentresToTheCent) {
  Centre kagumo, ndumberi;
  // The prefixes keep the farmer numbers apart, K1 to K3 here and N1 to N3 at the other centre,
  // which is why the payroll below finds no farmer at several centres.
  PostABusyDay(kagumo.db, "K");
  PostABusyDay(ndumberi.db, "N");
  // Both centres have just posted identical amounts. This extra ticket, 0.06 net, makes them
  // differ, so figures swapped between the centres would show.
  AddWeighInTo(ndumberi.db, 1, 0.07, 0.01);
  Ship(kagumo, "KAGUMO");
  Ship(ndumberi, "NDUMBERI");

  const Reply overview = Call("GET", "/api/head-office/overview");
  ASSERT_EQ(overview.status, 200) << overview.body;
  ASSERT_EQ(overview.body["centres"].size(), 2u);
  // In the same order as the centres in the reply, KAGUMO then NDUMBERI, because the loop below
  // pairs them by index.
  const TCoopTotals totals[] = {kagumo.db.LoadTotals(), ndumberi.db.LoadTotals()};
  for (const auto& [member, of] : TotalsMembers()) {
    double sum = 0;
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(Cents(overview.body["centres"][c][member].get<double>()), Cents(of(totals[c])))
          << overview.body["centres"][c]["centreCode"] << " " << member;
      // Adds the ledger's own figures and rounds only when comparing, so the society's figure is
      // held to the rounded sum and not to a sum of rounded parts.
      sum += of(totals[c]);
    }
    EXPECT_EQ(Cents(overview.body["society"][member].get<double>()), Cents(sum)) << member;
  }
  EXPECT_EQ(overview.body["centres"][1]["shipping"]["state"], "live");
  EXPECT_EQ(overview.body["centres"][1]["shipping"]["waiting"], 0);

  // Today's intake by centre and session adds up to the same tickets.
  const Reply intake = Call("GET", "/api/head-office/intake");
  ASSERT_EQ(intake.status, 200);
  EXPECT_EQ(intake.body["date"], LocalDate());
  // With no date given the route answers for today, which covers all the tickets posted above: 14
  // at Kagumo and 15 at Ndumberi.
  EXPECT_EQ(intake.body["society"]["tickets"], totals[0].weighInCount + totals[1].weighInCount);
  EXPECT_EQ(Cents(intake.body["society"]["grossValueKES"].get<double>()),
            Cents(totals[0].totalGrossProduceKES + totals[1].totalGrossProduceKES));
  // One row for each centre and session: two centres times morning and evening.
  ASSERT_EQ(intake.body["sessions"].size(), 4u);
  EXPECT_EQ(intake.body["sessions"][0]["sessionName"], "Evening PM");
  EXPECT_EQ(Call("GET", "/api/head-office/intake", {{"date", "2001-01-01"}}).body["society"]["tickets"], 0);
  // A date in another format is refused, not treated as a day without deliveries like the one
  // above.
  EXPECT_EQ(Call("GET", "/api/head-office/intake", {{"date", "01/02/2027"}}).status, 400);

  // The payroll: each centre's net payable is what its farmers are owed less their advances.
  const Reply payroll = Call("GET", "/api/head-office/payroll");
  ASSERT_EQ(payroll.status, 200);
  EXPECT_EQ(Cents(payroll.body["society"]["accruedKES"].get<double>()),
            Cents(totals[0].totalAccruedUnpaidKES + totals[1].totalAccruedUnpaidKES));
  EXPECT_EQ(payroll.body["society"]["farmersAtSeveralCentres"], 0);
  const Reply farmers = Call("GET", "/api/head-office/payroll", {{"centre", "NDUMBERI"}});
  ASSERT_EQ(farmers.status, 200);
  EXPECT_EQ(farmers.body["farmers"][0]["farmerNo"], "N1");
  // An unknown centre code is an error, not an empty payroll.
  EXPECT_EQ(Call("GET", "/api/head-office/payroll", {{"centre", "NOWHERE"}}).status, 404);
}

TEST_F(HeadOfficeServerTest, AFarmerDeliveringAtTwoCentresIsOneAccount) {
  Centre kagumo, ndumberi;
  std::string error;
  // At Kagumo the farmer drew an advance, then the delivery it was drawn on was reversed: the
  // centre owes nothing and is owed the advance.
  const int32_t at_kagumo = AddFarmerTo(kagumo.db, "F-0042");
  const TWeighInRecord delivery = AddWeighInTo(kagumo.db, at_kagumo, 40.5, 0.5, "GRADE_A", "Morning AM", "2026-12-30");
  TInputAdvanceRecord advance;
  ASSERT_TRUE(kagumo.db.IssueAdvance({.farmer_id = at_kagumo, .item_summary = "Seedlings", .amount_kes = 500}, advance, error)) << error;
  TWeighInRecord reversal;
  ASSERT_TRUE(kagumo.db.ReverseWeighIn(delivery.ticket_no, "Wrong farmer", reversal, error)) << error;
  // Written without the hyphen used at Kagumo. The two spellings must be matched as one farmer
  // number, as must the lower-case, space-padded one in the request below.
  const int32_t at_ndumberi = AddFarmerTo(ndumberi.db, "F0042");
  AddWeighInTo(ndumberi.db, at_ndumberi, 30.25, 0.25, "GRADE_A", "Evening PM", "2027-01-02");
  // A farmer known at one centre only, who must not be counted among those at several centres.
  AddFarmerTo(ndumberi.db, "F0043");
  Ship(kagumo, "KAGUMO");
  Ship(ndumberi, "NDUMBERI");

  const Reply account = Call("GET", "/api/head-office/farmer", {{"farmerNo", " f0042 "}});
  ASSERT_EQ(account.status, 200) << account.body;
  EXPECT_EQ(account.body["farmerNo"], "F0042");
  ASSERT_EQ(account.body["centres"].size(), 2u);
  const json& kagumo_row = account.body["centres"][0];
  EXPECT_EQ(kagumo_row["centreCode"], "KAGUMO");
  EXPECT_EQ(kagumo_row["openAdvancesKES"], 500.0);
  // A centre's net payable stops at zero: nothing accrued less an advance of 500 gives 0, not
  // -500.
  EXPECT_EQ(kagumo_row["netPayableKES"], 0.0);
  const double owed_at_ndumberi = account.body["centres"][1]["accruedKES"].get<double>();
  EXPECT_GT(owed_at_ndumberi, 500.0);
  EXPECT_EQ(Cents(account.body["totals"]["netPayableKES"].get<double>()), Cents(owed_at_ndumberi));
  // The two totals differ by the advance. If Ndumberi owed 1,200, adding up the centres' net
  // payables would give 0 + 1,200 = 1,200, while treating the farmer as one account gives 1,200 -
  // 500 = 700.
  EXPECT_EQ(Cents(account.body["totals"]["netPayableOneAccountKES"].get<double>()), Cents(owed_at_ndumberi - 500));
  EXPECT_EQ(account.body["weighIns"].size(), 3u);  // the delivery, its reversal and the other centre's
  // The tickets form one merged list that does not follow the order of the centres: Ndumberi's
  // comes first here although Kagumo leads the centres.
  EXPECT_EQ(account.body["weighIns"][0]["centreCode"], "NDUMBERI");
  EXPECT_EQ(account.body["advances"][0]["voucherNo"], advance.voucher_no);

  const Reply payroll = Call("GET", "/api/head-office/payroll");
  EXPECT_EQ(payroll.body["society"]["farmersAtSeveralCentres"], 1);

  const Reply only_ndumberi = Call("GET", "/api/head-office/farmer",
                                   {{"farmerNo", "F0042"}, {"from", "2027-01-01"}, {"to", "2027-01-31"}});
  // The January range leaves out both Kagumo rows, the December delivery and its reversal.
  ASSERT_EQ(only_ndumberi.body["weighIns"].size(), 1u);
  EXPECT_EQ(only_ndumberi.body["weighIns"][0]["deliveryDate"], "2027-01-02");

  // A well-formed number nobody holds is 404. A number with nothing left once spaces and hyphen
  // are dropped is 400, and so is an unreadable date, even for a farmer who exists.
  for (const auto& [params, status] : std::vector<std::pair<Params, int>>{
           {{{"farmerNo", "F9999"}}, 404}, {{{"farmerNo", " - "}}, 400}, {{{"farmerNo", "F0042"}, {"to", "tomorrow"}}, 400}}) {
    EXPECT_EQ(Call("GET", "/api/head-office/farmer", params).status, status);
  }
}

TEST_F(HeadOfficeServerTest, OtherComputersReadOnlyOnceSignedInWithTheKey) {
  const std::string overview = "/api/head-office/overview";
  {
    // No key: this computer alone.
    EXPECT_EQ(Call("GET", overview).status, 200);
    const Reply refused = Call("GET", overview, {}, kLan);
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body["error"].get<std::string>().find("QUORVI_HEAD_OFFICE_KEY"), std::string::npos);
    // An empty key does not match the server's own empty key: without a key configured, signing in
    // is refused altogether.
    EXPECT_EQ(Call("POST", "/api/head-office/sign-in", {}, kLan, json{{"key", ""}}.dump()).status, 403);
    // Drops the server without a key; otherwise Server(kKey) below would return it and ignore the
    // key.
    server_.reset();
  }
  Server(kKey);
  const Reply asked = Call("GET", overview, {}, kLan);
  // With a key configured the answer changes from 403 to 401, and rbacRequired tells the page that
  // signing in would help.
  EXPECT_EQ(asked.status, 401);
  EXPECT_EQ(asked.body["rbacRequired"], true);
  // A token of plausible form that was never issued counts for nothing.
  EXPECT_EQ(Call("GET", overview, {{"_qrv_tok", "QRVSESS-000000000000000000000000"}}, kLan).status, 401);

  for (int wrong = 0; wrong < 5; ++wrong)
    EXPECT_EQ(Call("POST", "/api/head-office/sign-in", {}, kLan, json{{"key", "mashamba"}}.dump()).status, 401);
  EXPECT_EQ(Call("POST", "/api/head-office/sign-in", {}, kLan, json{{"key", kKey}}.dump()).status, 429)
      << "locked out after five wrong keys, even for the right one";

  // Signing in from a different address works at once, so the lockout above applies to the client
  // that sent the wrong keys and not to everyone.
  const Reply signed_in = Call("POST", "/api/head-office/sign-in", {}, "10.0.0.7", json{{"key", kKey}}.dump());
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string token = signed_in.body["token"];
  EXPECT_EQ(Call("GET", overview, {{"_qrv_tok", token}}, "10.0.0.7").status, 200);
  // Signing out takes the token from the body as _qrvToken, while reads take it from the query as
  // _qrv_tok. The next line checks that the token is dead on the server afterwards.
  EXPECT_EQ(Call("POST", "/api/head-office/sign-out", {}, "10.0.0.7", json{{"_qrvToken", token}}.dump()).status, 200);
  EXPECT_EQ(Call("GET", overview, {{"_qrv_tok", token}}, "10.0.0.7").status, 401);

  // A page elsewhere cannot read through the clerk's browser, nor write anything at all.
  ApiRequest rebinding = MakeRequest("GET", overview);
  rebinding.headers.emplace_back("Host", "head-office.attacker.example");
  EXPECT_EQ(Server().Handle(rebinding).status, 403);
  // The same path answers GET, so the method alone makes this a 404.
  EXPECT_EQ(Call("POST", "/api/head-office/overview").status, 404);
  EXPECT_EQ(Call("POST", "/api/weigh-in").status, 404);
}

TEST_F(HeadOfficeServerTest, APostgreSQLThatGoesAwayIsA503UntilItIsBack) {
  // Shows that the server works before the database is killed, so the 503 below can only come from
  // the loss. The same server object then serves all three calls and has to recover without being
  // rebuilt.
  ASSERT_EQ(Call("GET", "/api/head-office/overview").status, 200);
  testing::SharedPostgres().Kill();
  const Reply down = Call("GET", "/api/head-office/overview");
  EXPECT_EQ(down.status, 503);
  // rfind from position 0 returns 0 only when the text starts with this prefix; the database's own
  // message after it is left open.
  EXPECT_EQ(down.body["error"].get<std::string>().rfind("The head office database cannot be reached: ", 0), 0u)
      << down.body;
  // The checks since Kill are EXPECTs, which carry on after a failure, so a wrong status or
  // message does not keep the shared PostgreSQL from being started again.
  testing::SharedPostgres().Start();
  EXPECT_EQ(Call("GET", "/api/head-office/overview").status, 200);
}

}  // namespace
}  // namespace zc
