// The state cursor over HTTP, against the real executable: every full reply names its state in
// X-State-Cursor, a reply since a cursor carries only what changed (and, merged into the earlier
// document, gives exactly the full document of the moment), and a cursor that cannot be honoured
// gets the full document.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/api_client.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::ServerProcess;

std::string CursorOf(const ApiResult& r) {
  auto it = r.headers.find("X-State-Cursor");
  return it == r.headers.end() ? std::string() : it->second;
}

std::vector<int64_t> Ids(const json& rows) {
  std::vector<int64_t> ids;
  for (const json& row : rows) ids.push_back(row["id"].get<int64_t>());
  return ids;
}

// What a client does with a reply since a cursor: farmers merged by id (in farmer number
// order), new open receipts added and closed ones dropped (newest first), the rest replaced.
json Merge(const json& before, const json& delta) {
  json merged = delta;
  merged.erase("closedUnmatchedIds");
  merged.erase("cursor");
  std::map<int64_t, json> farmers;
  for (const json& f : before["farmers"]) farmers[f["id"]] = f;
  for (const json& f : delta["farmers"]) farmers[f["id"]] = f;
  std::vector<json> by_no;
  for (auto& [id, f] : farmers) by_no.push_back(f);
  std::sort(by_no.begin(), by_no.end(), [](const json& a, const json& b) {
    return a["farmerNo"].get<std::string>() < b["farmerNo"].get<std::string>();
  });
  merged["farmers"] = by_no;
  std::map<int64_t, json, std::greater<>> open;
  for (const json& r : before["unmatchedMpesa"]) open[r["id"]] = r;
  for (const json& id : delta["closedUnmatchedIds"]) open.erase(id.get<int64_t>());
  for (const json& r : delta["unmatchedMpesa"]) open[r["id"]] = r;
  merged["unmatchedMpesa"] = json::array();
  for (auto& [id, r] : open) merged["unmatchedMpesa"].push_back(r);
  return merged;
}

class StateCursorHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void StartServer() {
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  ApiResult Full() {
    ApiResult r = api_->Get("/api/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(CursorOf(r).empty());
    return r;
  }
  ApiResult Since(const std::string& cursor) {
    ApiResult r = api_->Get("/api/state?since=" + cursor);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(CursorOf(r).empty());
    return r;
  }
  void Command(const std::string& path, const json& body, int status = 200) {
    ApiResult r = api_->Post(path, body);
    EXPECT_EQ(r.status, status) << path << " " << r.body;
  }
  int32_t AddFarmer(const std::string& no, const std::string& name) {
    ApiResult r = api_->Post("/api/farmer", json{{"farmerNo", no}, {"fullName", name}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.value("farmerId", 0);
  }
  // Expects a full document: the body of a plain GET at the same moment.
  void ExpectFull(const ApiResult& r) {
    EXPECT_FALSE(r.json.contains("cursor")) << r.body;
    EXPECT_EQ(r.body, Full().body);
  }

  ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(StateCursorHttpTest, FullRepliesCarryACursorAndTheUnchangedDocument) {
  const ApiResult first = Full();
  EXPECT_EQ(first.json.size(), 10u);            // the ten members, nothing added
  EXPECT_EQ(first.json.back(), json::array());  // "bonusRuns" stays last
  const ApiResult delta = Since(CursorOf(first));
  EXPECT_EQ(delta.json["cursor"], CursorOf(delta));
  EXPECT_NE(CursorOf(delta), CursorOf(first));  // every reply hands out a cursor of its own
  EXPECT_EQ(delta.json["farmers"], json::array());
  EXPECT_EQ(delta.json["closedUnmatchedIds"], json::array());
  // The member order: the document's, then the two of the reply since a cursor.
  std::vector<std::string> keys;
  for (const auto& item : delta.json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "kpis", "progress", "farmers",
                                            "recentWeighIns", "recentAdvances", "farmerPayouts",
                                            "unmatchedMpesa", "routeIntakes", "bonusRuns",
                                            "closedUnmatchedIds", "cursor"}));
}

TEST_F(StateCursorHttpTest, EveryKindOfChangeArrivesSinceTheCursor) {
  const int32_t f1 = AddFarmer("F0101", "Amina Njeri");
  const int32_t f2 = AddFarmer("F0102", "Baraka Otieno");
  AddFarmer("F0103", "Chebet Kiprop");
  ApiResult before = Full();
  const ApiResult start = before;
  int64_t open_receipt = 0;
  struct Step {
    const char* what;
    std::function<void()> command;
    std::vector<int32_t> farmers;  // expected in "farmers" of the reply since the cursor
    size_t opened;                 // receipts expected in "unmatchedMpesa"
    size_t closed;                 // ids expected in "closedUnmatchedIds"
  };
  const std::vector<Step> steps = {
      {"weigh-in",
       [&] {
         Command("/api/weigh-in", json{{"farmerId", f2}, {"grossWeight", 20}, {"tareWeight", 1}});
       },
       {f2},
       0,
       0},
      {"a new farmer sorted into the middle",
       [&] { AddFarmer("F0101A", "Dalia Wambui"); },
       {f1 + 3},
       0,
       0},
      {"a farmer saved again", [&] { AddFarmer("F0101", "Amina N. Njeri"); }, {f1}, 0, 0},
      {"an advance refused (nothing written)",
       [&] {
         Command("/api/advance",
                 json{{"farmerId", f1}, {"itemSummary", "Feed"}, {"amountKES", 5000}}, 400);
       },
       {},
       0,
       0},
      {"an advance",
       [&] {
         Command("/api/advance",
                 json{{"farmerId", f2}, {"itemSummary", "Feed"}, {"amountKES", 100}});
       },
       {f2},
       0,
       0},
      {"a statement: one matched, two left open",
       [&] {
         Command("/api/import-mpesa",
                 json{{"csvContent",
                       "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n"
                       "RC1,2026-03-01 10:00,0712000001,AMINA,F0101,300\n"
                       "RC2,2026-03-01 10:05,0712000002,UNKNOWN,ZZ1,200\n"
                       "RC3,2026-03-01 10:06,0712000003,UNKNOWN,ZZ2,150\n"}});
       },
       {f1},
       2,
       0},
      {"an open receipt assigned",
       [&] {
         Command("/api/assign-unmatched", json{{"unmatchedId", open_receipt}, {"farmerId", f2}});
       },
       {f2},
       0,
       1},
      {"a payout",
       [&] {
         Command("/api/payout", json{{"farmerId", f2}, {"refCode", "B2C-9"}});
       },
       {f2},
       0,
       0},
      {"a route intake and a bonus run",
       [&] {
         Command("/api/route-intake", json{{"routeName", "R1"},
                                           {"transporterName", "Lorry 7"},
                                           {"routeWeighedKg", 6},
                                           {"plantReceivedKg", 5},
                                           {"ratePerKg", 2}});
         Command("/api/bonus-run", json{{"periodLabel", "Season"}, {"bonusRatePerKg", 1}});
       },
       {},
       0,
       0},
      {"settings",
       [&] {
         Command("/api/settings", json{{"coopName", "Renamed FCS"}});
       },
       {},
       0,
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.command();
    const ApiResult delta = Since(CursorOf(before));
    ASSERT_TRUE(delta.json.contains("cursor")) << delta.body;
    std::vector<int64_t> expected(step.farmers.begin(), step.farmers.end());
    EXPECT_EQ(Ids(delta.json["farmers"]), expected);
    EXPECT_EQ(delta.json["unmatchedMpesa"].size(), step.opened);
    EXPECT_EQ(delta.json["closedUnmatchedIds"].size(), step.closed);
    const ApiResult full = Full();
    EXPECT_EQ(Merge(before.json, delta.json).dump(), full.body);
    if (!full.json["unmatchedMpesa"].empty()) open_receipt = full.json["unmatchedMpesa"][0]["id"];
    before = full;
  }
  // An older cursor collects every change since it.
  EXPECT_EQ(Merge(start.json, Since(CursorOf(start)).json).dump(), Full().body);
}

TEST_F(StateCursorHttpTest, ACursorThatCannotBeHonouredGetsTheFullDocument) {
  AddFarmer("F0101", "Amina Njeri");
  const std::string cursor = CursorOf(Full());
  for (const std::string& bad :
       std::vector<std::string>{"", "abc", "0000000000000000-1-0", cursor + "000000", cursor + "-1",
                                cursor.substr(0, cursor.rfind('-')) + "-999"}) {
    SCOPED_TRACE(bad);
    const ApiResult r = Since(bad);
    ExpectFull(r);
    EXPECT_FALSE(CursorOf(r).empty());
  }
  // A cursor of an earlier run of the server on the same file.
  ASSERT_EQ(server_.Stop(SIGTERM), 0);
  StartServer();
  ExpectFull(Since(cursor));
}

TEST_F(StateCursorHttpTest, AnotherConnectionsWriteGivesTheFullDocument) {
  const int32_t f1 = AddFarmer("F0101", "Amina Njeri");
  const std::string cursor = CursorOf(Full());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((server_.dir() + "data/zarvo_coop.sqlite3").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  EXPECT_EQ(sqlite3_exec(other, "UPDATE farmers SET full_name = 'Changed Elsewhere';", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  const ApiResult r = Since(cursor);
  ExpectFull(r);
  EXPECT_EQ(r.json["farmers"][0]["fullName"], "Changed Elsewhere");
  // From the fresh cursor on, changes are told again.
  AddFarmer("F0102", "Baraka Otieno");
  EXPECT_EQ(Ids(Since(CursorOf(r)).json["farmers"]), (std::vector<int64_t>{f1 + 1}));
}

}  // namespace
}  // namespace zc
