// Team sync through the running server and the vendor stand-in's sync room: the export, the
// import's allow-list, duplicates and refusals kept, the cloud exchange and its failures, the
// staff gate over cloud replays, and settings saved while a push is under way.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "suite/core/json_store.h"
#include "suite/staff/pin_hash.h"
#include "suite/staff/staff_store.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/standin_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;

constexpr const char* kNotReplayable = "This action cannot be replayed from a phone.";

// An action that posts a new farmer: Farmer(7) carries "F7" and "Wanjiru F7". It has neither an
// action id nor a method, so it also relies on the server's handling of actions without them.
json Farmer(int n) {
  std::string number = "F";
  number += std::to_string(n);
  return json{{"path", "/api/farmer"}, {"body", {{"farmerNo", number}, {"fullName", "Wanjiru " + number}}}};
}

class TeamSyncHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start, because a process receives its environment when it is launched.
    server_.options().env = {{"QUORVI_API_BASE", vendor_.HttpBaseUrl()}};
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  ApiResult Import(const json& actions, const std::string& token = "") {
    return api_->Post(Tokened("/api/quorvi/sync/import", token), json{{"actions", actions}});
  }
  ApiResult CloudNow(const json& body, const std::string& token = "") {
    return api_->Post(Tokened("/api/quorvi/sync/cloud-now", token), body);
  }
  // The token is appended as it is, so the path must not have a query yet: "/api/state" with "abc"
  // becomes "/api/state?_qrv_tok=abc", and an empty token leaves the path alone.
  static std::string Tokened(const std::string& path, const std::string& token) {
    return token.empty() ? path : path + "?_qrv_tok=" + token;
  }
  json Kpis() { return api_->Get("/api/state").json["kpis"]; }
  json Pushes() {
    json pushes = json::array();
    for (const auto& r : vendor_.Requests())
      if (r["path"] == "/api/suite/zarvo-coop/cloud-sync/push") pushes.push_back(json::parse(r["body"].get<std::string>()));
    return pushes;
  }

  // Declared before server_, so it is destroyed after it and outlives the server that calls it.
  testing::VendorStandinProcess vendor_;
  testing::ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(TeamSyncHttpTest, ExportCarriesTheStateDocumentAndTheIdentity) {
  const ApiResult r = api_->Get("/api/quorvi/sync/export");
  ASSERT_EQ(r.status, 200) << r.body;
  // Collected in document order, so the comparison checks the order of the members as well as
  // their names.
  std::vector<std::string> members;
  for (const auto& item : r.json.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"ok", "appSlug", "appName", "version", "machineId", "exportedAt",
                                               "state"}));
  EXPECT_EQ(r.json["appSlug"], "zarvo-coop");
  EXPECT_EQ(r.json["version"], "1.2.0");
  // The length of a date and time to the second, such as "2026-01-01 08:00:00".
  EXPECT_EQ(r.json["exportedAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(r.json["state"]["settings"], api_->Get("/api/state").json["settings"]);

  // A phone fetches it over Wi-Fi every minute: compressed when it accepts gzip.
  httplib::Client phone("127.0.0.1", server_.port());
  const auto gzipped = phone.Get("/api/quorvi/sync/export", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
}

TEST_F(TeamSyncHttpTest, ImportAppliesTheLedgerPostingsOnceAndKeepsWhatItRefused) {
  // Blanks around the path, a body given as JSON text instead of an object, and no id or method:
  // all of this must still be accepted. Farmer 1 is the one posted by the action before it.
  const json weigh_in = {{"path", " /api/weigh-in "}, {"body", R"({"farmerId":1,"grossWeight":12})"}};
  // In order: applied, applied, three turned away by the allow-list, one refused for farmer 99,
  // one duplicate, and a string that gets no result at all. That makes 2 + 1 + 4 = 7 results for
  // eight elements.
  const json actions = {
      json{{"actionId", "phone-1"}, {"method", " post "}, {"path", "/api/farmer"},
           {"body", {{"farmerNo", "F1"}, {"fullName", "Wanjiru"}}}},
      weigh_in,
      json{{"path", "/api/settings"}, {"body", {{"coopName", "Taken over"}}}},
      json{{"method", "GET"}, {"path", "/api/weigh-in"}},
      json{{"path", "/api/quorvi/sync/cloud-now"}},
      json{{"actionId", "phone-2"}, {"path", "/api/weigh-in"}, {"body", {{"farmerId", 99}, {"grossWeight", 5}}}},
      json{{"actionId", "phone-1"}, {"path", "/api/farmer"}, {"body", {{"farmerNo", "F1"}, {"fullName", "Again"}}}},
      "not an action",
  };
  const ApiResult r = Import(actions);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["appliedCount"], 2);
  EXPECT_EQ(r.json["duplicateCount"], 1);
  EXPECT_EQ(r.json["rejectedCount"], 4);
  const json& results = r.json["results"];
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[0], (json{{"actionId", "phone-1"}, {"outcome", "applied"}, {"status", 200}}));
  EXPECT_EQ(results[1]["actionId"].get<std::string>().size(), 64u);  // the digest of an action without an id
  // Status 0 goes with the allow-list's refusal, whereas the weigh-in for the unknown farmer below
  // carries an error status of 400 or more.
  EXPECT_EQ(results[2], (json{{"actionId", results[2]["actionId"]}, {"outcome", "rejected"}, {"status", 0},
                              {"error", kNotReplayable}}));
  EXPECT_EQ(results[3]["error"], kNotReplayable);
  EXPECT_EQ(results[4]["error"], kNotReplayable);
  EXPECT_EQ(results[5]["outcome"], "rejected");
  EXPECT_GE(results[5]["status"].get<int>(), 400);
  // Recognised by its id alone, within the same import: the body differs from the first "phone-1"
  // in the full name.
  EXPECT_EQ(results[6]["outcome"], "duplicate");
  EXPECT_EQ(r.json["state"]["kpis"]["weighInCount"], 1);
  EXPECT_NE(r.json["state"]["settings"]["coopName"], "Taken over");

  // The same weigh-in delivered again, without an id, is recognised by its content; a refused
  // action was not remembered and applies once put right.
  const json corrected = {{"actionId", "phone-2"}, {"path", "/api/weigh-in"}, {"body", {{"farmerId", 1}, {"grossWeight", 5}}}};
  const ApiResult again = Import(json::array({weigh_in, corrected}));
  EXPECT_EQ(again.json["duplicateCount"], 1);
  EXPECT_EQ(again.json["appliedCount"], 1);
  EXPECT_EQ(Kpis()["weighInCount"], 2);

  const json rejected = api_->Get("/api/quorvi/sync/rejected").json["rejected"];
  // Still the four from the first import. Duplicates are not kept here, and the corrected
  // "phone-2" going through does not remove the entry for its earlier refusal.
  ASSERT_EQ(rejected.size(), 4u);
  EXPECT_EQ(rejected[0]["actionId"], "phone-2");  // newest first
  EXPECT_EQ(rejected[0]["status"], results[5]["status"]);
  EXPECT_EQ(rejected[0]["error"], results[5]["error"]);
  EXPECT_EQ(rejected[0]["source"], "lan");
  // The action held this body as an object; the list keeps it as compact JSON text.
  EXPECT_EQ(rejected[0]["body"], R"({"farmerId":99,"grossWeight":5})");
  // With the newest first, the last entry is the earliest refusal: index 3 is the settings post, 2
  // the GET and 1 the nested cloud sync.
  EXPECT_EQ(rejected[3]["path"], "/api/settings");
  EXPECT_EQ(rejected[2]["method"], "GET");

  EXPECT_EQ(api_->Post("/api/quorvi/sync/rejected/clear", json::object()).status, 200);
  EXPECT_EQ(api_->Get("/api/quorvi/sync/rejected").json["rejected"], json::array());
}

// A phone's posting carries its action id from the first try: when the answer was lost and the
// phone queued it, the queued copy does not post again.
TEST_F(TeamSyncHttpTest, APostingSentWithAnActionIdIsNotPostedAgainByTheQueue) {
  // A plain HTTP client, because these posts need the X-Action-Id header.
  httplib::Client direct("127.0.0.1", server_.port());
  const std::string farmer = R"({"farmerNo":"F1","fullName":"Wanjiru"})";
  const auto first = direct.Post("/api/farmer", {{"X-Action-Id", "phone-7"}}, farmer, "application/json");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const auto resent = direct.Post("/api/farmer", {{"X-Action-Id", "phone-7"}}, farmer, "application/json");
  // The answer is only the duplicate notice, not the reply that the first post received.
  EXPECT_EQ(json::parse(resent->body), (json{{"ok", true}, {"duplicate", true}}));

  // The id is shared between direct posts and imports, so the queued copy counts as a duplicate
  // and the farmer count stays at 1.
  const ApiResult queued = Import(json::array({json{{"actionId", "phone-7"}, {"path", "/api/farmer"}, {"body", farmer}}}));
  EXPECT_EQ(queued.json["duplicateCount"], 1);
  EXPECT_EQ(Kpis()["farmerCount"], 1);
  // Only the postings a phone may queue take an id.
  const auto settings = direct.Post("/api/settings", {{"X-Action-Id", "phone-7"}}, "{}", "application/json");
  EXPECT_NE(settings->body, R"({"ok":true,"duplicate":true})");
}

TEST_F(TeamSyncHttpTest, ImportRefusesMoreThanAThousandActionsWithoutReplayingAny) {
  json actions = json::array();
  // One more than the limit of 1,000, each a different farmer, so a partial replay would show in
  // the farmer count below.
  for (int i = 0; i < 1001; ++i) actions.push_back(Farmer(i));
  const ApiResult r = Import(actions);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json["error"], "Send at most 1,000 actions at a time.");
  EXPECT_EQ(Kpis()["farmerCount"], 0);
}

TEST_F(TeamSyncHttpTest, CloudNowReplaysTheRoomQueueAndPushesTheResult) {
  // The queue is held under "ROOM7" while the request below says " room7 ", so the code must be
  // trimmed and upper-cased to find it. Of the two actions, the preset is not replayable and ends
  // up among the rejected.
  vendor_.QueueSyncActions("ROOM7", json::array({Farmer(1), json{{"path", "/api/preset"}}}));
  const ApiResult r = CloudNow(json{{"syncRoomCode", " room7 "}, {"syncPasskey", "pass-1234"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["roomCode"], "ROOM7");
  EXPECT_EQ(r.json["appliedMobileActions"], 1);
  EXPECT_EQ(r.json["duplicateCount"], 0);
  EXPECT_EQ(r.json["rejectedCount"], 1);
  EXPECT_EQ(r.json["message"], "Cloud Sync completed (1 mobile action(s) merged).");
  EXPECT_EQ(r.json["syncedAt"].get<std::string>().size(), 8u);

  json pushes = Pushes();
  // The first push collects the queue and carries the state before the merge, with 0 farmers. The
  // second sends the merged state with 1 farmer and leaves the queue alone, so actions queued in
  // between are not consumed by it.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0]["room_code"], "ROOM7");
  EXPECT_EQ(pushes[0]["passkey"], "pass-1234");
  EXPECT_EQ(pushes[0]["consume_queue"], true);
  EXPECT_EQ(pushes[0]["state"]["kpis"]["farmerCount"], 0);
  EXPECT_EQ(pushes[1]["consume_queue"], false);
  EXPECT_EQ(pushes[1]["state"]["kpis"]["farmerCount"], 1);

  const json settings = api_->Get("/api/quorvi/info").json["integrations"];
  EXPECT_EQ(settings["syncRoomCode"], "ROOM7");
  EXPECT_EQ(settings["syncPasskeyConfigured"], true);
  EXPECT_NE(settings["lastCloudSyncAt"], "");
  EXPECT_EQ(api_->Get("/api/quorvi/sync/rejected").json["rejected"][0]["source"], "cloud");

  // The stored code and passkey serve the next exchange; with nothing queued it is one push.
  const ApiResult stored = CloudNow(json::object());
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json["appliedMobileActions"], 0);
  pushes = Pushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[2]["passkey"], "pass-1234");
  EXPECT_EQ(pushes[2]["consume_queue"], true);
}

TEST_F(TeamSyncHttpTest, CloudNowFailuresAnswerWithoutStoringTheSync) {
  // "ABC" is one character short of the minimum of four, and the empty push list shows that the
  // refusal comes before the vendor is contacted.
  const ApiResult missing = CloudNow(json{{"syncRoomCode", "ABC"}, {"syncPasskey", "pass-1234"}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.json["error"],
            "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.");
  EXPECT_TRUE(Pushes().empty());

  // A vendor that answers as down gives the caller its 503, while a stopped one, which cannot be
  // reached at all, gives 502 and the connection message.
  vendor_.SetMode(json{{"down", true}});
  const ApiResult refused = CloudNow(json{{"syncRoomCode", "ROOM7"}, {"syncPasskey", "pass-1234"}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json["error"], "Service unavailable.");

  vendor_.Stop();
  const ApiResult down = CloudNow(json{{"syncRoomCode", "ROOM7"}, {"syncPasskey", "pass-1234"}});
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.json["error"], "Could not connect to Quorvi Cloud Sync. Please check your internet connection.");
  // Checked after all three failures, so none of them may have recorded a sync time.
  EXPECT_EQ(api_->Get("/api/quorvi/info").json["integrations"]["lastCloudSyncAt"], "");
}

TEST_F(TeamSyncHttpTest, ASettingSavedDuringAPushIsKept) {
  // The stall keeps the push waiting for 1.5 seconds, and the printer is saved about 0.4 seconds
  // in. The sync stores its room code in the same settings, so writing back a copy read before the
  // push would lose the printer.
  vendor_.SetMode(json{{"stall_ms", 1500}});
  std::thread push([&] {
    // The thread has its own client, since api_ is in use on the main thread meanwhile.
    ApiClient own(server_.port());
    EXPECT_EQ(own.Post("/api/quorvi/sync/cloud-now", json{{"syncRoomCode", "ROOM7"}, {"syncPasskey", "pass-1234"}})
                  .status,
              200);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(api_->Post("/api/quorvi/integrations", json{{"defaultPrinter", "Front desk"}}).status, 200);
  push.join();
  const json settings = api_->Get("/api/quorvi/info").json["integrations"];
  EXPECT_EQ(settings["defaultPrinter"], "Front desk");
  EXPECT_EQ(settings["syncRoomCode"], "ROOM7");
}

TEST_F(TeamSyncHttpTest, TheBackgroundRunPushesOnlyWhenSwitchedOnWithCompleteKeys) {
  auto background_pushes = [&](const json& settings) {
    vendor_.Reset();
    EXPECT_EQ(api_->Post("/api/quorvi/integrations", settings).status, 200);
    // Starts the background run. The wait below lasts at most 100 x 50 ms, or 5 seconds; counting
    // before the manifest request has arrived could miss a push still to come.
    EXPECT_EQ(api_->Post("/api/quorvi/check-update", json::object()).status, 200);
    // The run ends with the update check, which asks the vendor for its manifest.
    for (int i = 0; i < 100 && vendor_.Requests().dump().find("update-manifest") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Pushes().size();
  };
  // Settings carry over from call to call, so the passkey is sent only here. The three cases are
  // complete keys but switched off, switched on with a code of three characters, and switched on
  // with complete keys.
  EXPECT_EQ(background_pushes(json{{"syncRoomCode", "ROOM7"}, {"syncPasskey", "pass-1234"}, {"cloudSyncEnabled", false}}), 0u);
  EXPECT_EQ(background_pushes(json{{"syncRoomCode", "RM7"}, {"cloudSyncEnabled", true}}), 0u);
  EXPECT_EQ(background_pushes(json{{"syncRoomCode", "ROOM7"}, {"cloudSyncEnabled", true}}), 1u);
  EXPECT_NE(api_->Get("/api/quorvi/info").json["integrations"]["lastCloudSyncAt"], "");
}

// Staff access on: the administrator (1111) runs the sync; the cloud's actions run as the
// staff user the settings name.
class TeamSyncStaffHttpTest : public TeamSyncHttpTest {
 protected:
  // The staff store has to be on disk before the base SetUp starts the server, and the login needs
  // that server running.
  void SetUp() override {
    StoreJson store = DefaultStaffStore();
    store["enabled"] = true;
    store["users"][0]["pinHash"] = LegacyStaffPinHash("zarvo-coop", "usr-admin", "1111");
    // The hash takes in the user id, so the cashier and the viewer have separate hashes although
    // both use the PIN 3333.
    for (const char* role : {"cashier", "viewer"})
      store["users"].push_back({{"id", std::string("usr-") + role}, {"username", role}, {"roleId", role},
                                {"pinHash", LegacyStaffPinHash("zarvo-coop", std::string("usr-") + role, "3333")}});
    SaveStore(server_.dir() + "data/quorvi_rbac.json", store);
    TeamSyncHttpTest::SetUp();
    // A failed login yields an empty token here, which the next line turns into a fatal failure.
    admin_ = api_->Post("/api/quorvi/rbac/login", json{{"userId", "admin"}, {"pin", "1111"}}).json.value("token", "");
    ASSERT_FALSE(admin_.empty());
  }
  std::string admin_;
};

TEST_F(TeamSyncStaffHttpTest, CloudReplaysPassTheGateAsTheNamedUser) {
  // No named user gives 401, a viewer gives 403 and a cashier may post.
  struct Case {
    const char* replay_user;
    const char* outcome;
    int status;
  } cases[] = {{"", "rejected", 401}, {"viewer", "rejected", 403}, {"cashier", "applied", 200}};
  int farmers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replay_user);
    ASSERT_EQ(api_->Post(Tokened("/api/quorvi/integrations", admin_), json{{"syncReplayUser", c.replay_user}}).status,
              200);
    // A new farmer for each case, F1 to F3, so that no case can pass or fail as a duplicate of
    // another.
    vendor_.QueueSyncActions("ROOM7", json::array({Farmer(++farmers)}));
    const ApiResult r = CloudNow(json{{"syncRoomCode", "ROOM7"}, {"syncPasskey", "pass-1234"}}, admin_);
    // The sync itself succeeds even when the gate refuses its action; the refusal shows only in
    // the counts and in the rejected list.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["appliedMobileActions"], c.status == 200 ? 1 : 0);
    if (c.status != 200) {
      const json kept = api_->Get(Tokened("/api/quorvi/sync/rejected", admin_)).json["rejected"][0];
      EXPECT_EQ(kept["status"], c.status);
      EXPECT_EQ(kept["body"], Farmer(farmers)["body"].dump());
    }
  }
  // Only the cashier's farmer, F3, was posted.
  EXPECT_EQ(api_->Get(Tokened("/api/state", admin_)).json["kpis"]["farmerCount"], 1);

  // A LAN import runs as its caller: a token in an action's body does not change that.
  const json action = {{"path", "/api/farmer"}, {"body", {{"farmerNo", "L1"}, {"fullName", "Lan"}, {"_qrvToken", "x"}}}};
  EXPECT_EQ(Import(json::array({action}), admin_).json["appliedCount"], 1);
}

}  // namespace
}  // namespace zc
