// The ledger over HTTP, against the real executable: a season walked through every route, the
// member defaults and wrong types, the error replies, concurrent postings and hostile bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/local_time.h"
#include "support/api_client.h"
#include "support/server_process.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::ServerProcess;

// A file that cannot be opened reads as an empty string, so the comparison fails instead of the
// test throwing. Binary mode keeps CR LF as it stands on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order is that of the reply only because json is ordered_json here. The plain nlohmann type
// sorts its keys, and the order checks would then prove nothing.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Each test starts its own server, so each begins with an empty ledger. Tests rely on that when
// they expect the first ticket to end in 0001 or the first farmer to have id 1.
class LedgerRoutesHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    // The client can only be made here, because the port is not known until the server has
    // started.
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  // Fetches a fresh snapshot on each call. A copy kept by a test does not follow later postings,
  // which the reversal test uses to compare figures before and after.
  json State() {
    ApiResult r = api_->Get("/api/state");
    EXPECT_EQ(r.status, 200);
    return r.json;
  }
  // Returns the farmer's id, or 0 when the reply has none. The phone number is sent with spaces,
  // so that the season test can check its stored form.
  int32_t AddFarmer(const std::string& no, const std::string& route = "Kiambu Route") {
    ApiResult r = api_->Post("/api/farmer", json{{"farmerNo", no}, {"fullName", "Farmer " + no},
                                                 {"phone", "0712 345 678"}, {"routeZone", route}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.value("farmerId", 0);
  }
  // Compares the raw body, so an extra member, another order or different spacing fails too.
  void ExpectError(const ApiResult& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, json({{"ok", false}, {"error", message}}).dump()) << r.body;
  }

  ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
  // Ticket and voucher numbers contain the local year, so expected numbers are built from it.
  const std::string year_ = LocalYear();
};

TEST_F(LedgerRoutesHttpTest, EmptyLedgerState) {
  const json state = State();
  // The order of the sections is part of the check, not just their presence.
  EXPECT_EQ(Keys(state), (std::vector<std::string>{"settings", "kpis", "progress", "farmers",
                                                   "recentWeighIns", "recentAdvances",
                                                   "farmerPayouts", "unmatchedMpesa",
                                                   "routeIntakes", "bonusRuns"}));
  // The settings row's 22 members, then the SMS receipts switch, off.
  EXPECT_EQ(Keys(state["settings"]).size(), 23u);
  EXPECT_EQ(Keys(state["settings"]).front(), "coopName");
  EXPECT_EQ(Keys(state["settings"]).back(), "smsReceipts");
  EXPECT_EQ(state["settings"]["smsReceipts"], false);
  EXPECT_EQ(state["settings"]["baseRatePerUnitKES"], 50);
  EXPECT_EQ(Keys(state["kpis"]).size(), 17u);
  // An empty ledger already scores 20, with the first of the five milestones unlocked. The season
  // test follows the same figure to 45, 80 and 100.
  EXPECT_EQ(state["progress"]["healthPct"], 20);
  EXPECT_EQ(state["progress"]["statusLabel"], "Ready for Farmers");
  const json& milestones = state["progress"]["milestones"];
  ASSERT_EQ(milestones.size(), 5u);
  EXPECT_EQ(Keys(milestones[0]), (std::vector<std::string>{"code", "title", "desc", "icon", "unlocked"}));
  EXPECT_EQ(milestones[0]["unlocked"], true);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(milestones[i]["unlocked"], false) << i;
  EXPECT_TRUE(state["farmers"].empty());

  // Large replies are compressed for clients that ask for it.
  httplib::Client client("127.0.0.1", server_.port());
  // The client would otherwise unpack the reply, and the first byte could not be compared with the
  // start of a gzip header.
  client.set_decompress(false);
  auto gz = client.Get("/api/state", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(static_cast<unsigned char>(gz->body[0]), 0x1f);
  auto plain = client.Get("/api/state");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  // Equality with the first snapshot also shows that reading the state changes nothing.
  EXPECT_EQ(json::parse(plain->body), state);
}

// One ledger is carried through all steps, and later figures build on earlier ones: the advance
// needs the weigh-in's earnings, the payout recovers the advance, and the closing totals add up
// all of it. Moving or adding a step changes the numbers expected further down.
TEST_F(LedgerRoutesHttpTest, ASeasonThroughEveryRoute) {
  // Settings and presets.
  EXPECT_EQ(api_->Post("/api/preset", json{{"coopType", "coffee_factory"}}).body, R"({"ok":true})");
  EXPECT_EQ(State()["settings"]["produceName"], "Red Cherry");
  // The empty object still selects a preset, so the coffee values set just above must be replaced
  // by the dairy ones.
  EXPECT_EQ(api_->Post("/api/preset", json::object()).status, 200);  // default: dairy
  // Only the colour is sent. The checks below show that members left out keep their stored values
  // and are not cleared.
  EXPECT_EQ(api_->Post("/api/settings", json{{"brandColor", "#123456"}}).status, 200);
  json settings = State()["settings"];
  EXPECT_EQ(settings["coopType"], "dairy_coop");
  EXPECT_EQ(settings["brandColor"], "#123456");
  EXPECT_EQ(settings["produceName"], "Raw Milk");

  // Farmers: a second save of the same number updates the same farmer.
  const int32_t f1 = AddFarmer("F0104");
  const int32_t f2 = AddFarmer("F0105", "Gatundu Route");
  // Lower case and the hyphen are dropped before the lookup, so "f-0104" finds F0104 and returns
  // its id. The list below must therefore hold two farmers, not three.
  EXPECT_EQ(AddFarmer("f-0104"), f1);
  const json farmers = State()["farmers"];
  ASSERT_EQ(farmers.size(), 2u);
  // The spaces are removed and the leading 0 becomes the country code, so "0712 345 678" is stored
  // as +254712345678.
  EXPECT_EQ(farmers[0]["phone"], "+254712345678");
  EXPECT_EQ(State()["progress"]["statusLabel"], "Ready for Scale");
  EXPECT_EQ(State()["progress"]["healthPct"], 45);

  // A weigh-in with its ticket and certificate, and the reprint.
  ApiResult w = api_->Post("/api/weigh-in",
                           json{{"farmerId", f1}, {"grossWeight", 25.4}, {"tareWeight", 2.2}});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(Keys(w.json), (std::vector<std::string>{"ok", "ticketNo", "slipHTML", "thermal80mm",
                                                    "weightSource"}));
  EXPECT_EQ(w.json["ticketNo"], "WGH-" + year_ + "-0001");
  // The net weight is 25.4 - 2.2 = 23.2. At the default rate of 50 that is 1,160.00, and the 6%
  // levy of 69.60 leaves 1,090.40.
  EXPECT_NE(w.json["slipHTML"].get<std::string>().find("KES 1,090.40"), std::string::npos);
  std::istringstream ticket(w.json["thermal80mm"].get<std::string>());
  // Each line of the receipt text may hold at most 43 bytes. getline removes the line feed, so it
  // is not counted.
  for (std::string line; std::getline(ticket, line);) EXPECT_LE(line.size(), 43u) << line;
  ApiResult view = api_->Get("/api/weigh-view?no=WGH-" + year_ + "-0001");
  // The reprint must equal the first reply byte for byte, so it has to be rebuilt from stored
  // values alone.
  EXPECT_EQ(view.body, w.body);
  const json recent = State()["recentWeighIns"][0];
  EXPECT_EQ(recent["netCreditedKES"], 1090.4);
  EXPECT_EQ(recent["sessionName"], "Morning AM");
  EXPECT_EQ(recent["qualityGrade"], "GRADE_A");

  // Advances: over the cap refused with the ledger's message, within it issued.
  ExpectError(api_->Post("/api/advance", json{{"farmerId", f1}, {"itemSummary", "Dairy Meal"},
                                               {"amountKES", 900}}),
              400,
              "ADVANCE-LIMIT SHIELD: Requested KES 900.00 exceeds the 75% accrued produce cap "
              "(Accrued: KES 1,090.40, Max Cap: KES 817.80, Already Open: KES 0.00, "
              "Available: KES 817.80).");
  ApiResult a = api_->Post("/api/advance", json{{"farmerId", f1}, {"itemSummary", "Dairy Meal"},
                                                {"refCode", "qk1"}, {"amountKES", 300}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Keys(a.json), (std::vector<std::string>{"ok", "voucherNo", "voucherHTML"}));
  EXPECT_EQ(api_->Get("/api/advance-view?no=" + a.json["voucherNo"].get<std::string>()).body, a.body);
  EXPECT_EQ(State()["recentAdvances"][0]["advanceKind"], "Agro-Input Store");

  // Payout with check-off.
  ApiResult p = api_->Post("/api/payout", json{{"farmerId", f1}, {"refCode", "B2C-1"},
                                               {"shareRetainKES", 100}});
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(api_->Get("/api/payout-view?no=" + p.json["voucherNo"].get<std::string>()).body, p.body);
  const json payout = State()["farmerPayouts"][0];
  EXPECT_EQ(payout["paymentMode"], "M-Pesa B2C");
  EXPECT_EQ(payout["advancesRecoveredKES"], 300);
  // 1,090.40 earned, less the open advance of 300 and the 100 kept as shares, leaves 690.40.
  EXPECT_EQ(payout["netPaidKES"], 690.4);

  // A statement upload: matched, open and duplicate lines; stored with CR LF line ends.
  const std::string csv =
      "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n"
      "RX1,2026-12-01 10:00,0712345678,Jane,F0105,500\n"
      "RX2,2026-12-01 10:05,0712345679,John,NOBODY,250\n"
      "RX1,2026-12-01 10:00,0712345678,Jane,F0105,500\n";
  ApiResult imp = api_->Post("/api/import-mpesa", json{{"csvContent", csv}});
  ASSERT_EQ(imp.status, 200) << imp.body;
  // RX1 names F0105 and is matched. RX2 names no known farmer and stays open. The repeated RX1 is
  // skipped by its receipt number, so its 500 is not credited twice.
  EXPECT_EQ(imp.body, R"({"ok":true,"matchedCount":1,"unmatchedCount":1,"skippedDupes":1})");
  const std::string stored = ReadFile(server_.dir() + "imports/mpesa_upload.csv");
  // The first line feed must directly follow the first carriage return. If the file had no CR LF
  // at all, the right side would wrap round to 0 and the check would fail.
  EXPECT_EQ(stored.find('\n'), stored.find("\r\n") + 1);
  EXPECT_EQ(stored.size(), csv.size() + 4);  // four lines, each LF now CR LF
  json open = State()["unmatchedMpesa"];
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["acctHint"], "NOBODY");
  // One open receipt holds the score at 80. Assigning it below brings it to 100.
  EXPECT_EQ(State()["progress"]["healthPct"], 80);
  ApiResult assign = api_->Post("/api/assign-unmatched",
                                json{{"unmatchedId", open[0]["id"]}, {"farmerId", f2}});
  EXPECT_EQ(assign.body, R"x({"ok":true,"info":"RX2 -> F0105 (+KES 250.00 Share Capital)"})x");
  EXPECT_TRUE(State()["unmatchedMpesa"].empty());
  EXPECT_EQ(State()["progress"]["healthPct"], 100);

  // Route intake and bonus run.
  ApiResult ri = api_->Post("/api/route-intake",
                            json{{"routeName", "kiambu route"}, {"transporterName", "Lorry 7"},
                                 {"plantReceivedKg", 23}, {"ratePerKg", 2}});
  ASSERT_EQ(ri.status, 200) << ri.body;
  EXPECT_EQ(Keys(ri.json), (std::vector<std::string>{"ok", "id", "routeWeighedKg", "plantReceivedKg",
                                                     "varianceKg", "shrinkagePct",
                                                     "transporterPayKES", "status"}));
  // The weight collected on the route was not sent, so it is filled in from the weigh-ins: the one
  // delivery of 23.2, found although the route name is typed in lower case. The plant received 23,
  // a gap of 0.2 or about 0.86%, which still counts as balanced.
  EXPECT_EQ(ri.json["routeWeighedKg"], 23.2);
  EXPECT_EQ(ri.json["status"], "Balanced");
  ApiResult bonus = api_->Post("/api/bonus-run", json{{"periodLabel", "2026 Second Payment"},
                                                      {"bonusRatePerKg", 2.5}});
  ASSERT_EQ(bonus.status, 200) << bonus.body;
  EXPECT_EQ(bonus.json["eligibleFarmers"], 1);
  // 23.2 at 2.5 gives 58.00. Only the first farmer has delivered anything, so one farmer is
  // eligible.
  EXPECT_EQ(bonus.json["totalBonusKES"], 58);
  EXPECT_NE(bonus.json["scheduleHTML"].get<std::string>().find("2026 Second Payment"),
            std::string::npos);

  // Template, report preview and export bundle.
  ApiResult tpl = api_->Post("/api/template", "");
  EXPECT_EQ(tpl.json["filePath"], server_.dir() + "exports/zarvocoop_paybill_template.csv");
  // The file starts with a UTF-8 byte order mark, which lets spreadsheet programs recognise the
  // encoding, and holds the header line alone.
  EXPECT_EQ(ReadFile(tpl.json["filePath"]),
            "\xEF\xBB\xBFReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n");
  ApiResult preview = api_->Get("/api/report-preview?kind=payroll");
  EXPECT_NE(preview.json["html"].get<std::string>().find("FARMER PRODUCE PAYROLL"), std::string::npos);
  // An empty body is accepted here, unlike on the posting routes, because the farmer to report on
  // is optional.
  ApiResult exported = api_->Post("/api/export-reports", "");
  EXPECT_EQ(exported.body, json({{"ok", true}, {"exportDir", server_.dir() + "exports/"}}).dump());
  for (const char* file : {"1_daily_intake_signoff.html", "2_farmer_payout_schedule.html",
                           "3_input_advances_register.html", "4_farmer_statement.html",
                           "5_seasonal_farmer_bonus_schedule.html", "coop_weigh_ins_audit.csv"})
    EXPECT_TRUE(fs::exists(server_.dir() + "exports/" + file)) << file;

  const json kpis = State()["kpis"];
  EXPECT_EQ(kpis["farmerCount"], 2);
  EXPECT_EQ(kpis["weighInCount"], 1);
  // The shares are 500 from the matched receipt, 250 from the assigned one and 100 kept back from
  // the payout.
  EXPECT_EQ(kpis["totalSharesHeldKES"], 850);
  EXPECT_EQ(kpis["totalFarmerPaidOutKES"], 690.4);
  EXPECT_EQ(kpis["routeIntakeCount"], 1);
  EXPECT_EQ(kpis["bonusRunCount"], 1);
}

TEST_F(LedgerRoutesHttpTest, MissingAndWrongTypedMembersTakeTheDefaults) {
  const int32_t f1 = AddFarmer("F1");
  // The cases run in order on one ledger. A number sent as text counts as missing and falls back
  // to its default, so the reply is the usual complaint about a zero weight, an unknown farmer or
  // a zero amount, and never one about types. A fractional id is rounded, so 1.4 finds farmer 1.
  const struct {
    const char* path;
    json body;
    int status;
    const char* error;  // null: success
  } cases[] = {
      {"/api/weigh-in", {{"farmerId", f1}, {"grossWeight", "12.5"}}, 400,
       "Gross scale weight must be greater than zero."},
      {"/api/weigh-in", {{"farmerId", "1"}, {"grossWeight", 12.5}}, 400,
       "Selected farmer record was not found."},
      {"/api/weigh-in", {{"farmerId", 1.4}, {"grossWeight", 12.5}, {"sessionName", 7}}, 200, nullptr},
      {"/api/weigh-in", {{"farmerId", f1}, {"grossWeight", 1e300}, {"tareWeight", 1}}, 400,
       "Amounts, rates and quantities must be finite numbers no larger than 1,000,000,000,000."},
      {"/api/farmer", {{"farmerNo", 104}, {"fullName", "X"}}, 400,
       "Please enter a valid Farmer Number (e.g. F0104)."},
      {"/api/advance", {{"farmerId", f1}, {"amountKES", "5"}, {"itemSummary", "x"}}, 400,
       "Advance amount must be greater than KES 0.00."},
      {"/api/payout", {{"farmerId", f1}, {"refCode", true}}, 400,
       "Payment reference code (M-Pesa B2C / Bank / FOSA Ref) is required."},
      {"/api/settings", {{"coopName", "  "}}, 400,
       "Co-operative or Buying Center name cannot be empty."},
      {"/api/settings", {{"baseRatePerUnitKES", "0"}, {"coopName", 5}}, 200, nullptr},
      {"/api/route-intake", {{"routeName", "R"}, {"transporterName", "T"}}, 400,
       "Plant / Cooler received bulk quantity must be greater than zero."},
      {"/api/bonus-run", {{"periodLabel", "P"}, {"bonusRatePerKg", "2"}}, 400,
       "Seasonal bonus rate per unit must be greater than KES 0.00."},
      {"/api/assign-unmatched", {{"unmatchedId", 99}}, 400,
       "Unmatched M-Pesa record was not found or is already matched."},
  };
  for (const auto& c : cases) {
    ApiResult r = api_->Post(c.path, c.body);
    if (c.error) {
      // The body is compared in full only for refusals. Successful replies are checked by status
      // here and by what they stored below.
      ExpectError(r, c.status, c.error);
    } else {
      EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    }
  }
  // Only one weigh-in case succeeds, so the newest row is the one sent with sessionName 7, which
  // took the default session.
  const json w = State()["recentWeighIns"][0];
  EXPECT_EQ(w["sessionName"], "Morning AM");
  EXPECT_EQ(w["qualityGrade"], "GRADE_A");
  // The settings case that sent 5 as the name was accepted, yet the stored name stays. A wrong
  // type leaves the old value, while the blank text in the case before it is refused.
  EXPECT_EQ(State()["settings"]["coopName"], "Our Farmers Co-operative Society");
}

TEST_F(LedgerRoutesHttpTest, UnreadableBodiesAndMissingRecords) {
  for (const char* path : {"/api/preset", "/api/settings", "/api/farmer", "/api/weigh-in",
                           "/api/advance", "/api/payout", "/api/route-intake", "/api/bonus-run",
                           "/api/assign-unmatched", "/api/weigh-in-reversal",
                           "/api/advance-reversal"}) {
    // Each of these bodies yields no object, either because it is blank or because it is valid
    // JSON of another kind. They share one 400 message on all these routes.
    for (const char* body : {"", "  \r\n", "[1,2]", "\"text\"", "42"})
      ExpectError(api_->Post(path, body), 400, "Please check the entered details and try again.");
    ApiResult broken = api_->Post(path, "{");
    // Broken JSON makes the parser throw, which is answered with 500 and the parser's own message,
    // unlike the 400 above.
    EXPECT_EQ(broken.status, 500) << path;
    EXPECT_EQ(broken.json["ok"], false);
    EXPECT_NE(broken.json["error"].get<std::string>().find("parse error"), std::string::npos);
  }
  ExpectError(api_->Post("/api/import-mpesa", ""), 400, "Invalid CSV upload.");
  ExpectError(api_->Post("/api/import-mpesa", "[]"), 400, "Invalid CSV upload.");
  ExpectError(api_->Post("/api/import-mpesa", json{{"csvContent", " \r\n \n"}}), 400,
              "Selected CSV file is empty.");
  ExpectError(api_->Post("/api/import-mpesa", json{{"csvContent", 5}}), 400,
              "Selected CSV file is empty.");
  // None of the four uploads refused above may leave a file behind. The check stands before the
  // next upload, whose content is not empty.
  EXPECT_FALSE(fs::exists(server_.dir() + "imports/mpesa_upload.csv"));
  // This is a readable CSV file with other columns, so it must fail for having no receipts and not
  // for being empty.
  ExpectError(api_->Post("/api/import-mpesa",
                         json{{"csvContent", "Date,Description,Amount\n2026-03-01,Deposit,100\n"}}),
              400,
              "No paybill receipts could be read from this file. Export the statement as CSV from "
              "the paybill portal, or use the template.");
  ExpectError(api_->Get("/api/weigh-view?no=WGH-1999-0001"), 404, "Weigh-in ticket not found.");
  // Leaving out the number is treated like an unknown one: 404, not 400.
  ExpectError(api_->Get("/api/weigh-view"), 404, "Weigh-in ticket not found.");
  ExpectError(api_->Get("/api/advance-view?no=X"), 404, "Advance voucher not found.");
  ExpectError(api_->Get("/api/payout-view"), 404, "Payout voucher not found.");

  // Report previews: no parameters give the intake sign-off; letters for a farmer id give 0.
  ApiResult summary = api_->Get("/api/report-preview");
  EXPECT_NE(summary.json["html"].get<std::string>().find("INTAKE"), std::string::npos);
  EXPECT_EQ(api_->Get("/api/report-preview?kind=farmer&farmerId=abc").status, 200);
  // The export body is optional, but not broken JSON.
  EXPECT_EQ(api_->Post("/api/export-reports", "{").status, 500);
  // Text for the farmer id counts as missing, so the export still runs.
  EXPECT_EQ(api_->Post("/api/export-reports", json{{"farmerId", "x"}}).status, 200);
}

TEST_F(LedgerRoutesHttpTest, ReversalsPostNegativeRowsThatStateReportsAndCsvShowAsSuch) {
  const int32_t f1 = AddFarmer("F0104");
  // Both numbers are predicted, not read from the replies, since each series starts at 0001 in a
  // new ledger. The reversals then take 0002.
  const std::string ticket = "WGH-" + year_ + "-0001", voucher = "ADV-" + year_ + "-0001";
  ASSERT_EQ(api_->Post("/api/weigh-in",
                       json{{"farmerId", f1}, {"grossWeight", 25.4}, {"tareWeight", 2.2}})
                .status,
            200);
  ASSERT_EQ(api_->Post("/api/advance", json{{"farmerId", f1}, {"itemSummary", "Dairy Meal"},
                                             {"amountKES", 300}})
                .status,
            200);

  ApiResult w = api_->Post("/api/weigh-in-reversal",
                           json{{"ticketNo", ticket}, {"reason", "Scale misread"}});
  ASSERT_EQ(w.status, 200) << w.body;
  // The quantity and earnings in the reply are the farmer's totals after the reversal, so they
  // return to 0. The advance is still open at this point and does not block it.
  EXPECT_EQ(w.json, json({{"ok", true}, {"ticketNo", "WGH-" + year_ + "-0002"},
                          {"reversedTicketNo", ticket}, {"farmerNo", "F0104"},
                          {"totalNetQty", 0}, {"accruedEarningsKES", 0}}));
  ApiResult a = api_->Post("/api/advance-reversal",
                           json{{"voucherNo", " " + voucher}, {"reason", "Wrong farmer"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json, json({{"ok", true}, {"voucherNo", "ADV-" + year_ + "-0002"},
                          {"reversedVoucherNo", voucher}, {"farmerNo", "F0104"},
                          {"openAdvancesKES", 0}, {"accruedEarningsKES", 0},
                          {"creditedBackKES", 0}}));

  const json state = State();
  // The reversal is a new row with the amounts negated, so it stands first in the list and the
  // original stays as posted.
  EXPECT_EQ(state["recentWeighIns"][0]["netCreditedKES"], -1090.4);
  EXPECT_EQ(state["recentAdvances"][0]["amountKES"], -300);
  EXPECT_EQ(state["recentAdvances"][0]["itemSummary"], "Reversal of " + voucher + ": Wrong farmer");
  // Both rows count as weigh-ins, so the count is 2 while the quantity nets to 0.
  EXPECT_EQ(state["kpis"]["weighInCount"], 2);
  EXPECT_EQ(state["kpis"]["totalNetProduceQty"], 0);
  EXPECT_EQ(state["kpis"]["totalAdvancesIssuedKES"], 0);
  const std::string summary = api_->Get("/api/report-preview").json["html"];
  EXPECT_NE(summary.find("-23.20 L"), std::string::npos);
  EXPECT_NE(summary.find("KES -1,090.40"), std::string::npos);
  const std::string advances = api_->Get("/api/report-preview?kind=advances").json["html"];
  EXPECT_NE(advances.find("KES -300.00"), std::string::npos);
  ASSERT_EQ(api_->Post("/api/export-reports", "").status, 200);
  EXPECT_NE(ReadFile(server_.dir() + "exports/coop_weigh_ins_audit.csv")
                .find("-25.40,-2.20,-23.20,50.00,-1160.00,-69.60,-1090.40\r\n"),
            std::string::npos);

  // Covers a second reversal, the reversal of a reversal, an unknown number, a missing or non-text
  // reason and one of 201 characters, one over the limit. An unknown record gives 404 and the
  // others 400.
  const struct {
    const char* path;
    json body;
    int status;
    std::string error;
  } refusals[] = {
      {"/api/weigh-in-reversal", {{"ticketNo", ticket}, {"reason", "Again"}}, 400,
       "Weigh-in ticket " + ticket + " is already reversed."},
      {"/api/weigh-in-reversal", {{"ticketNo", "WGH-" + year_ + "-0002"}, {"reason", "Undo"}},
       400, "A reversal cannot itself be reversed."},
      {"/api/weigh-in-reversal", {{"ticketNo", "WGH-1999-0001"}, {"reason", "Typo"}}, 404,
       "Weigh-in ticket not found."},
      {"/api/weigh-in-reversal", {{"ticketNo", ticket}}, 400, "Give the reason for the reversal."},
      {"/api/weigh-in-reversal", {{"ticketNo", ticket}, {"reason", 5}}, 400,
       "Give the reason for the reversal."},
      {"/api/advance-reversal", {{"voucherNo", voucher}, {"reason", "Again"}}, 400,
       "Advance voucher " + voucher + " is already reversed."},
      {"/api/advance-reversal", {{"reason", "Typo"}}, 404, "Advance voucher not found."},
      {"/api/advance-reversal", {{"voucherNo", voucher}, {"reason", std::string(201, 'x')}}, 400,
       "Keep the reason for the reversal to 200 characters or fewer."},
  };
  for (const auto& r : refusals) ExpectError(api_->Post(r.path, r.body), r.status, r.error);
  // The snapshot was taken after both reversals, so equality shows that no refusal changed a
  // total.
  EXPECT_EQ(State()["kpis"], state["kpis"]);
}

TEST_F(LedgerRoutesHttpTest, BrandColourMustBeAHexColour) {
  // Applying each preset first shows that all five are accepted. The last one, horti_pack, leaves
  // the colour that the cases start from.
  for (const char* type : {"dairy_coop", "coffee_factory", "tea_center", "grain_silo", "horti_pack"})
    EXPECT_EQ(api_->Post("/api/preset", json{{"coopType", type}}).status, 200) << type;
  const struct {
    const char* given;
    const char* stored;  // null: refused
  } cases[] = {
      {"#1f7a3a", "#1f7a3a"},
      {"#ABC", "#ABC"},
      {" #0f766e\t", "#0f766e"},
      {"", nullptr},
      {"1f7a3a", nullptr},
      {"#1f7a3", nullptr},
      {"#1f7a3a0", nullptr},
      {"#abcd", nullptr},
      {"#ggg", nullptr},
      {"green", nullptr},
      {"#fff;background:url(x)", nullptr},
      {"#fff\"><script>", nullptr},
  };
  // Holds the last accepted colour. It changes only on success, so after a refusal the check at
  // the end of the loop expects the earlier colour.
  std::string stored = State()["settings"]["brandColor"];
  for (const auto& c : cases) {
    // The same text is sent as the tagline, which accepts free text. If the settings were written
    // member by member, a refused colour would still leave its tagline behind.
    ApiResult r = api_->Post("/api/settings", json{{"brandColor", c.given}, {"tagline", c.given}});
    if (c.stored) {
      EXPECT_EQ(r.status, 200) << c.given << " " << r.body;
      stored = c.stored;
    } else {
      ExpectError(r, 400,
                  "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example "
                  "#1f7a3a.");
      EXPECT_NE(State()["settings"]["tagline"], c.given) << "a refusal wrote the tagline";
    }
    // Surrounding blanks are trimmed, but upper and lower case are kept, so "#ABC" is not turned
    // into "#abc".
    EXPECT_EQ(State()["settings"]["brandColor"], stored) << c.given;
  }
}

TEST_F(LedgerRoutesHttpTest, AuditCsvOpensAsPlainTextInASpreadsheet) {
  // A cell that starts with =, +, - or @ would be taken as a formula, so it gets a leading
  // apostrophe. Double quotes inside a name become apostrophes as well. The last name has its
  // hyphen in the middle and must stay as typed.
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"=1+1", "\"'=1+1\""},
      {"+254 Mama Mboga", "\"'+254 Mama Mboga\""},
      {"-Juma", "\"'-Juma\""},
      {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK('http://x','y')\""},
      {"Wanjir\xC5\xA9 Kamau-Njeri", "\"Wanjir\xC5\xA9 Kamau-Njeri\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string no = "F000" + std::to_string(++n);
    ApiResult farmer = api_->Post("/api/farmer", json{{"farmerNo", no}, {"fullName", c.name}});
    ASSERT_EQ(farmer.status, 200) << farmer.body;
    // The grade "-A" runs through the same rule in a column that is written without quotes, so it
    // is expected as '-A below.
    ASSERT_EQ(api_->Post("/api/weigh-in", json{{"farmerId", farmer.json["farmerId"]},
                                               {"grossWeight", 10}, {"qualityGrade", "-A"}})
                  .status,
              200);
  }
  ASSERT_EQ(api_->Post("/api/export-reports", "").status, 200);
  const std::string csv = ReadFile(server_.dir() + "exports/coop_weigh_ins_audit.csv");
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFTicketNo,DeliveryDate,")) << csv.substr(0, 20);
  // Counting starts again so that each case finds the number it was saved under, from F0001 to
  // F0006.
  n = 0;
  for (const auto& c : cases) {
    const std::string no = "F000" + std::to_string(++n);
    // The search covers the farmer number up to the end of the line, so each name is tied to its
    // own row. 10.00 at 50.00 gives 500.00, and the 6% levy of 30.00 leaves 470.00.
    EXPECT_NE(csv.find("," + no + "," + c.written + ",'-A,10.00,0.00,10.00,50.00,500.00,30.00,470.00\r\n"),
              std::string::npos)
        << c.name << "\n" << csv;
  }
}

TEST_F(LedgerRoutesHttpTest, HostileBodiesNeverCrashOrHalfWrite) {
  const int32_t f1 = AddFarmer("F1");
  // 100,000 nested arrays would exhaust the stack of code that recurses once per level. This one
  // is wrapped in an object, so it gets past the rule that a body must be an object, unlike the
  // bare array sent first.
  const std::string deep_object = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // 8 MiB of name, but no farmer number, so the request has to be refused however large a body the
  // server accepts.
  const std::string big_string = "{\"fullName\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}";
  const std::string results[] = {
      api_->Post("/api/weigh-in", std::string(100000, '[') + std::string(100000, ']')).body,
      api_->Post("/api/weigh-in", deep_object).body,
      api_->Post("/api/farmer", big_string).body,
      api_->Post("/api/farmer", "{\"farmerNo\":\"F9\",\"fullName\":\"\xFF\xFE\"}").body,
      api_->Post("/api/weigh-in", "{\"farmerId\":1,\"grossWeight\":1e400}").body,
      api_->Post("/api/weigh-in", "{\"farmerId\":1e300,\"grossWeight\":10}").body,
      api_->Post("/api/advance", "{\"farmerId\":1,\"itemSummary\":\"x\",\"amountKES\":-1e308}").body,
  };
  for (const std::string& body : results) {
    // With exceptions turned off, a reply that is not JSON comes back as discarded, so the test
    // can print the start of it instead of ending in a throw.
    const json reply = json::parse(body, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << body.substr(0, 200);
    EXPECT_EQ(reply["ok"], false) << body.substr(0, 200);
  }
  const json kpis = State()["kpis"];
  // The one farmer is the one added at the start. Any other count would mean that a refused body
  // had written a row.
  EXPECT_EQ(kpis["farmerCount"], 1);
  EXPECT_EQ(kpis["weighInCount"], 0);
  EXPECT_EQ(kpis["advanceCount"], 0);
  // The bodies above are fixed text with farmerId 1. This confirms that the farmer exists, so the
  // weight and the amount were refused for their own sake and not for an unknown farmer.
  EXPECT_EQ(f1, 1);
}

TEST_F(LedgerRoutesHttpTest, ConcurrentPostingsNeverInterleave) {
  const int32_t f1 = AddFarmer("F1");
  const int32_t f2 = AddFarmer("F2");
  constexpr int kClients = 8, kEach = 25;
  std::vector<std::thread> clients;
  // Guards the ticket set, which all threads fill. The requests themselves are sent outside the
  // lock, so they do overlap at the server.
  std::mutex mu;
  std::set<std::string> tickets;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      ApiClient api(server_.port());
      for (int i = 0; i < kEach; ++i) {
        // Odd and even clients post to different farmers, four clients each, so both farmers
        // receive 100 weigh-ins from several connections at once.
        ApiResult r = api.Post("/api/weigh-in", json{{"farmerId", c % 2 ? f1 : f2},
                                                     {"grossWeight", 10.5}, {"tareWeight", 0.5}});
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(r.status, 200) << r.body;
        tickets.insert(r.json.value("ticketNo", ""));
      }
    });
  for (auto& t : clients) t.join();
  // The set drops duplicates, so fewer than 200 entries means that two postings were given the
  // same ticket number.
  EXPECT_EQ(tickets.size(), static_cast<size_t>(kClients * kEach));
  const json state = State();
  EXPECT_EQ(state["kpis"]["weighInCount"], kClients * kEach);
  EXPECT_EQ(state["kpis"]["totalNetProduceQty"], kClients * kEach * 10);
  // Each weigh-in adds 10.5 - 0.5 = 10, so 200 of them make 2,000 in all and 1,000 per farmer. A
  // lost update to a running total would show here even though all the rows were stored.
  EXPECT_EQ(state["farmers"][0]["totalNetQty"], kClients * kEach * 10 / 2);
  // 47 is the rate of 50 less the 6% levy, so the expected sum is 2,000 times 47, or KES 94,000.
  EXPECT_EQ(state["kpis"]["totalAccruedUnpaidKES"], kClients * kEach * 10 * 47);
}

}  // namespace
}  // namespace zc
