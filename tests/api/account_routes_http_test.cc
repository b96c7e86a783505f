// The farmer account, the day summary, the intake sign-off of one session and downloads from the
// exports folder, over HTTP against the real executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ledger/day_summary.h"
#include "platform/local_time.h"
#include "support/api_client.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::ServerProcess;

// Percent-encodes every byte that is not a letter or digit, so a name reaches the server as one
// query value: "../x" goes out as "%2E%2E%2Fx". A percent sign is encoded too, so "..%2Fdata" is
// sent as "%2E%2E%252Fdata" and one decoding gives back the literal text.
std::string Encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

// An absent header reads as an empty string, so a comparison on it fails with a readable message
// instead of dereferencing end().
std::string Header(const ApiResult& r, const char* name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

class AccountRoutesHttpTest : public ::testing::Test {
 protected:
  // The port is known only once the server has started. A failed ASSERT here makes GoogleTest skip
  // the test body, so no test runs with a null api_.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  // Compares the serialized text, so the reply must hold just these two members, in this order and
  // without whitespace.
  void ExpectError(const ApiResult& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, json({{"ok", false}, {"error", message}}).dump()) << r.body;
  }
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value;
  // after a failure the test goes on with whatever JSON came back.
  json Post(const std::string& path, const json& body) {
    ApiResult r = api_->Post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.json;
  }

  // Declared before api_, so the client is destroyed first and the server process after it.
  ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(AccountRoutesHttpTest, FarmerAccountEndsOnTheStoredBalances) {
  const int id = Post("/api/farmer", {{"farmerNo", "F1"}, {"fullName", "Wanjiru <b>"},
                                      {"initialSharesKES", 500}})["farmerId"];
  // The order of postings matters: the payout recovers the advance of 1000 and retains 100 as
  // shares (500 + 100 = 600), and the second weigh-in comes after it, so its accrual is still open
  // at the end.
  Post("/api/weigh-in", {{"farmerId", id}, {"grossWeight", 100}});
  Post("/api/advance", {{"farmerId", id}, {"itemSummary", "Feed"}, {"amountKES", 1000}});
  Post("/api/payout", {{"farmerId", id}, {"refCode", "B2C1"}, {"shareRetainKES", 100}});
  Post("/api/weigh-in", {{"farmerId", id}, {"grossWeight", 10}});

  ApiResult r = api_->Get("/api/farmer-account?farmerId=" + std::to_string(id));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["from"], LocalDate());
  EXPECT_EQ(r.json["to"], LocalDate());
  // The farmer was registered today, so even the initial 500 of shares is a movement within the
  // period and not part of the opening.
  EXPECT_EQ(r.json["opening"], json({{"accruedKES", 0}, {"openAdvancesKES", 0}, {"sharesKES", 0}}));
  EXPECT_EQ(r.json["closing"], json({{"accruedKES", 470}, {"openAdvancesKES", 0}, {"sharesKES", 600}}));
  EXPECT_EQ(r.json["movements"].size(), 7u);  // registration, 2 deliveries, advance, payout in 3
  // Each movement carries the balances after it; the last must meet the closing ones.
  EXPECT_EQ(r.json["movements"].back()["after"], r.json["closing"]);
  const std::string html = r.json["html"];
  EXPECT_NE(html.find("FARMER ACCOUNT"), std::string::npos);
  EXPECT_NE(html.find("Wanjiru &lt;b&gt;"), std::string::npos);

  ExpectError(api_->Get("/api/farmer-account?farmerId=99"), 404, "Selected farmer was not found.");
  ExpectError(api_->Get("/api/farmer-account"), 404, "Selected farmer was not found.");
  // The whole value must be a number: a valid id with a trailing letter must not be read as that
  // id.
  ExpectError(api_->Get("/api/farmer-account?farmerId=" + std::to_string(id) + "x"), 404,
              "Selected farmer was not found.");
  const std::string base = "/api/farmer-account?farmerId=" + std::to_string(id);
  // A well-formed date that is not in the calendar, a word, and a period that ends before it
  // starts.
  for (const char* bad : {"&from=2026-02-30", "&to=yesterday", "&from=2026-03-02&to=2026-03-01"})
    ExpectError(api_->Get(base + bad), 400, "Please check the entered details and try again.");
  // A period before the registration is no error: it has no movements, so the balances don't
  // change.
  ApiResult past = api_->Get(base + "&from=2020-01-01&to=2020-12-31");
  EXPECT_EQ(past.json["movements"].size(), 0u);
  EXPECT_EQ(past.json["closing"], past.json["opening"]);
}

TEST_F(AccountRoutesHttpTest, DaySummaryAndTheSignOffOfOneSession) {
  const int id = Post("/api/farmer", {{"farmerNo", "F1"}, {"fullName", "A"}})["farmerId"];
  Post("/api/weigh-in", {{"farmerId", id}, {"grossWeight", 20}, {"sessionName", "Morning AM"}});
  Post("/api/weigh-in", {{"farmerId", id}, {"grossWeight", 5}, {"sessionName", "Evening PM"}});
  // Same session name but a week earlier: today must still show 2 tickets and 20 + 5 = 25, and
  // this 3 may appear only under weekBefore.
  Post("/api/weigh-in", {{"farmerId", id}, {"grossWeight", 3}, {"sessionName", "Morning AM"},
                         {"deliveryDate", WeekBefore(LocalDate())}});

  ApiResult r = api_->Get("/api/day-summary");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["day"]["date"], LocalDate());
  EXPECT_EQ(r.json["day"]["intake"]["tickets"], 2);
  EXPECT_EQ(r.json["day"]["intake"]["netQty"], 25);
  EXPECT_EQ(r.json["day"]["sessions"].size(), 2u);
  EXPECT_EQ(r.json["weekBefore"]["date"], WeekBefore(LocalDate()));
  EXPECT_EQ(r.json["weekBefore"]["intake"]["netQty"], 3);
  // Leaving the date out means today, down to the same bytes.
  EXPECT_EQ(api_->Get("/api/day-summary?date=" + LocalDate()).body, r.body);
  ExpectError(api_->Get("/api/day-summary?date=13/03/2026"), 400,
              "Please check the entered details and try again.");

  // The session filter leaves one of today's two tickets, and last week's morning ticket stays out
  // as well.
  const std::string signed_off =
      api_->Get("/api/report-preview?kind=summary&session=Morning%20AM").json["html"];
  EXPECT_NE(signed_off.find(LocalDate() + " &bull; Morning AM"), std::string::npos);
  EXPECT_NE(signed_off.find("TOTAL (1 tickets)"), std::string::npos);
  ExpectError(api_->Get("/api/report-preview?kind=summary&date=2026-1-1"), 400,
              "Please check the entered details and try again.");
}

TEST_F(AccountRoutesHttpTest, DownloadsServeExportFilesByBareNameOnly) {
  // "unknown.csv" is an acceptable name without a file; it gets the same 404 as the names with
  // path parts.
  for (const std::string name : {"../x", "a/b", "a\\b", "", "..", "unknown.csv",
                                 "../data/zarvo_coop.sqlite3", "..%2Fdata"})
    ExpectError(api_->Get("/api/download?file=" + Encoded(name)), 404,
                "Requested file was not found.");
  ExpectError(api_->Get("/api/download"), 404, "Requested file was not found.");

  // Creates the file in the exports folder that the download below reads.
  Post("/api/template", json::object());
  ApiResult csv = api_->Get("/api/download?file=zarvocoop_paybill_template.csv");
  ASSERT_EQ(csv.status, 200);
  // Opened in binary so that the comparison covers the exact bytes, line endings included.
  std::ifstream file(server_.dir() + "exports/zarvocoop_paybill_template.csv", std::ios::binary);
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_EQ(csv.body, written.str());
  EXPECT_EQ(Header(csv, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(Header(csv, "Content-Disposition"),
            "attachment; filename=\"zarvocoop_paybill_template.csv\"");

  Post("/api/export-reports", json::object());
  ApiResult page = api_->Get("/api/download?file=2_farmer_payout_schedule.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Header(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Header(page, "X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace zc
