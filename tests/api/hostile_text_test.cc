// Hostile text through every route that stores text, in process through the request frame:
// markup typed into any text field never reaches any document unescaped (tickets, vouchers, the
// bonus schedule, every report preview, the export bundle), and SQL-looking text is stored
// exactly as typed without changing any query.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/api_thread.h"
#include "documents/receipt_formatter.h"
#include "platform/text.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using json = nlohmann::json;

// A text member of a route and where it is stored (the newest row of the table).
struct TextField {
  const char* path;
  const char* member;
  const char* table;
  const char* column;
  bool upper_cased;  // the ledger stores it upper-cased

  // "weigh-in.notes": names the field in the payloads.
  std::string Key() const { return std::string(path).substr(5) + "." + member; }
};

constexpr TextField kTextFields[] = {
    {"/api/settings", "coopName", "coop_settings", "coop_name", false},
    {"/api/settings", "tagline", "coop_settings", "tagline", false},
    {"/api/settings", "addressLine", "coop_settings", "address_line", false},
    {"/api/settings", "phoneEmail", "coop_settings", "phone_email", false},
    {"/api/settings", "coopRegInfo", "coop_settings", "coop_reg_info", false},
    {"/api/settings", "paybillBankInfo", "coop_settings", "paybill_bank_info", false},
    {"/api/settings", "produceName", "coop_settings", "produce_name", false},
    {"/api/settings", "unitName", "coop_settings", "unit_name", false},
    {"/api/settings", "unitShort", "coop_settings", "unit_short", false},
    {"/api/settings", "qualityMetricLabel", "coop_settings", "quality_metric_label", false},
    {"/api/settings", "levyLabel", "coop_settings", "levy_label", false},
    {"/api/settings", "routeZoneLabel", "coop_settings", "route_zone_label", false},
    {"/api/settings", "receiptFooter", "coop_settings", "receipt_footer", false},
    {"/api/settings", "logoDataURI", "coop_settings", "logo_data_uri", false},
    // brandColor is not free text: only a hex colour is saved.
    {"/api/settings", "sign1Title", "coop_settings", "sign1_title", false},
    {"/api/settings", "sign2Title", "coop_settings", "sign2_title", false},
    {"/api/settings", "sign3Title", "coop_settings", "sign3_title", false},
    {"/api/farmer", "fullName", "farmers", "full_name", false},
    {"/api/farmer", "phone", "farmers", "phone", false},
    {"/api/farmer", "routeZone", "farmers", "route_zone", false},
    {"/api/farmer", "bankMpesaInfo", "farmers", "bank_mpesa_info", false},
    {"/api/weigh-in", "deliveryDate", "weigh_ins", "delivery_date", false},
    {"/api/weigh-in", "sessionName", "weigh_ins", "session_name", false},
    {"/api/weigh-in", "qualityGrade", "weigh_ins", "quality_grade", true},
    {"/api/weigh-in", "qualityMetric", "weigh_ins", "quality_metric", false},
    {"/api/weigh-in", "notes", "weigh_ins", "notes", false},
    {"/api/advance", "advanceKind", "input_advances", "advance_kind", false},
    {"/api/advance", "itemSummary", "input_advances", "item_summary", false},
    {"/api/advance", "refCode", "input_advances", "ref_code", true},
    {"/api/payout", "paymentMode", "farmer_payouts", "payment_mode", false},
    {"/api/payout", "refCode", "farmer_payouts", "ref_code", true},
    {"/api/payout", "notes", "farmer_payouts", "notes", false},
    {"/api/route-intake", "intakeDate", "route_intakes", "intake_date", false},
    {"/api/route-intake", "routeName", "route_intakes", "route_name", false},
    {"/api/route-intake", "transporterName", "route_intakes", "transporter_name", false},
    {"/api/bonus-run", "runDate", "bonus_runs", "run_date", false},
    {"/api/bonus-run", "periodLabel", "bonus_runs", "period_label", false},
    {"/api/bonus-run", "notes", "bonus_runs", "notes", false},
};

// The paybill statement's text columns, stored on the receipt row (mpesa_unmatched).
constexpr TextField kStatementFields[] = {
    {"/api/import-mpesa", "ReceiptNo", "mpesa_unmatched", "ref_code", true},
    {"/api/import-mpesa", "CompletionTime", "mpesa_unmatched", "tx_time", false},
    {"/api/import-mpesa", "SenderName", "mpesa_unmatched", "sender_name", false},
    {"/api/import-mpesa", "AccountReference", "mpesa_unmatched", "acct_hint", true},
};

// The numbers and choices each route needs to succeed, to which the text members are added.
json BaseBody(const std::string& path, int32_t farmer_id) {
  if (path == "/api/farmer") return {{"farmerNo", "F1"}, {"initialSharesKES", 100}};
  if (path == "/api/weigh-in") return {{"farmerId", farmer_id}, {"grossWeight", 100}};
  if (path == "/api/advance") return {{"farmerId", farmer_id}, {"amountKES", 100}};
  if (path == "/api/payout") return {{"farmerId", farmer_id}, {"shareRetainKES", 5}};
  if (path == "/api/route-intake")
    return {{"routeWeighedKg", 1000}, {"plantReceivedKg", 980}, {"ratePerKg", 2}};
  if (path == "/api/bonus-run") return {{"bonusRatePerKg", 2.5}};
  return json::object();
}

class HostileTextTest : public testing::LedgerTest {
 protected:
  struct Reply {
    int status;
    json body;
  };

  Reply Call(const std::string& method, const std::string& path, const std::string& body,
             const httplib::Params& params = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.params = params;
    httplib::Response res;
    api_.HandleRequest(req, res);
    return {res.status, json::parse(res.body)};
  }

  // Posts every route with each text member set to payload(member) and returns the documents
  // the replies carry.
  std::map<std::string, std::string> PostEverything(
      const std::function<std::string(const std::string&)>& payload) {
    std::map<std::string, std::string> documents;
    int32_t farmer_id = 0;
    for (const char* path : {"/api/settings", "/api/farmer", "/api/weigh-in", "/api/advance",
                             "/api/payout", "/api/route-intake", "/api/bonus-run"}) {
      json body = BaseBody(path, farmer_id);
      for (const TextField& f : kTextFields)
        if (std::string(f.path) == path) body[f.member] = payload(f.Key());
      const Reply r = Call("POST", path, body.dump());
      EXPECT_EQ(r.status, 200) << path << " " << r.body.dump();
      if (std::string(path) == "/api/farmer") farmer_id = r.body.value("farmerId", 0);
      for (const char* key : {"slipHTML", "voucherHTML", "scheduleHTML"})
        if (r.body.contains(key)) documents[std::string(path) + " " + key] = r.body[key];
    }
    std::string csv = "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n";
    for (const TextField& f : kStatementFields) {
      csv += payload(f.Key());
      csv += f.member == std::string("CompletionTime") ? ",0712345678," : ",";
    }
    csv += "50";
    const Reply imported = Call("POST", "/api/import-mpesa", json{{"csvContent", csv}}.dump());
    EXPECT_EQ(imported.body.value("unmatchedCount", 0), 1) << imported.body.dump();

    const std::string id = std::to_string(farmer_id);
    for (const char* kind : {"summary", "payroll", "advances", "farmer", "bonus"})
      documents[std::string("report ") + kind] =
          Call("GET", "/api/report-preview", "", {{"kind", kind}, {"farmerId", id}}).body["html"];
    const char* views[][2] = {{"/api/weigh-view", "weigh_ins"}, {"/api/advance-view", "input_advances"},
                              {"/api/payout-view", "farmer_payouts"}};
    for (const auto& [path, table] : views) {
      const std::string number =
          QueryText(std::string("SELECT ") + (std::string(table) == "weigh_ins" ? "ticket_no" : "voucher_no") +
                    " AS v FROM " + table + " ORDER BY id DESC LIMIT 1;");
      const Reply r = Call("GET", path, "", {{"no", number}});
      EXPECT_EQ(r.status, 200) << path;
      for (const char* key : {"slipHTML", "voucherHTML"})
        if (r.body.contains(key)) documents[std::string(path) + " " + key] = r.body[key];
    }
    EXPECT_EQ(Call("POST", "/api/export-reports", json{{"farmerId", farmer_id}}.dump()).status, 200);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "exports"))
      if (entry.path().extension() == ".html") {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        documents["export " + entry.path().filename().string()] = text.str();
      }
    return documents;
  }

  std::string Stored(const char* table, const char* column) {
    return QueryText(std::string("SELECT ") + column + " AS v FROM " + table +
                     " ORDER BY id DESC LIMIT 1;");
  }

  TCoopApiThread api_{db_, dir_.path(), 0};
};

// An element with an attribute, a quote to leave an attribute with, an apostrophe and an
// ampersand, named after the field so that each field is traced on its own.
std::string Markup(const std::string& key) {
  return "<b data-f=\"" + key + "\">'&amp;" + key + "</b>";
}

// Text that would end a quoted SQL value and run statements of its own if it were spliced in.
std::string SqlLooking(const std::string& key) {
  return "x'); DROP TABLE farmers; DELETE FROM weigh_ins WHERE '1'='1'; -- " + key + " ' OR '1'='1";
}

TEST_F(HostileTextTest, MarkupInAnyTextFieldIsEscapedInEveryDocument) {
  const auto documents = PostEverything(Markup);
  EXPECT_EQ(documents.size(), 17u);
  std::set<std::string> printed;
  for (const auto& [name, html] : documents) {
    const std::string lower = LowerAscii(html);
    EXPECT_EQ(lower.find("<b data-f"), std::string::npos) << name << " holds raw markup";
    EXPECT_EQ(lower.find("data-f=\""), std::string::npos) << name << " holds a raw attribute";
    for (const TextField& f : kTextFields)
      if (lower.find(LowerAscii(TReceiptFormatter::HtmlEscape(Markup(f.Key())))) !=
          std::string::npos)
        printed.insert(f.Key());
  }
  // Shown in the page only, never in a document.
  const std::set<std::string> unprinted = {
      "settings.paybillBankInfo", "settings.unitName",        "farmer.bankMpesaInfo",
      "weigh-in.notes",           "route-intake.intakeDate",  "route-intake.routeName",
      "route-intake.transporterName", "bonus-run.notes"};
  for (const TextField& f : kTextFields)
    EXPECT_NE(printed.count(f.Key()), unprinted.count(f.Key())) << f.Key();
}

TEST_F(HostileTextTest, SqlLookingTextIsStoredAsTypedAndChangesNoQuery) {
  PostEverything(SqlLooking);
  for (std::span<const TextField> fields : {std::span<const TextField>(kTextFields), std::span<const TextField>(kStatementFields)})
    for (const TextField& f : fields) {
      const std::string typed = SqlLooking(f.Key());
      EXPECT_EQ(Stored(f.table, f.column), f.upper_cased ? UpperAscii(typed) : typed) << f.Key();
    }
  // Every table is still there with exactly the one row each route added; the payout was not
  // refused as a reuse of the advance's reference (a spliced "' OR '1'='1" would match any).
  for (const char* table : {"coop_settings", "farmers", "weigh_ins", "input_advances",
                            "farmer_payouts", "mpesa_unmatched", "route_intakes", "bonus_runs"})
    EXPECT_EQ(QueryInt(std::string("SELECT COUNT(*) AS v FROM ") + table + ";"), 1) << table;
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
