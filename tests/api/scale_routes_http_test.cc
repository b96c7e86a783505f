// The scale over HTTP, against the real executable and a pseudo-terminal scale: its settings,
// the live reading and the wait for the next one, and weigh-ins whose gross weight is said to
// come from the scale or was typed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "support/api_client.h"
#include "support/pty_scale.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::PtyScale;
using testing::ServerOptions;
using testing::ServerProcess;

// Compared in full with the error in the reply, so a new wording or time limit in the server has
// to be repeated here.
constexpr const char* kNotFromScale =
    "The gross weight is not a stable weight the scale showed in the last 5 minutes. Take the "
    "weight from the scale again, or type it.";

class ScaleHttpTest : public ::testing::Test {
 protected:
  ScaleHttpTest()
      : server_(ServerOptions{.env = {{"QUORVI_TEST_SERIAL_PORTS", scale_.port()}}}) {}
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    // Made after the start, because the client needs the port of the running server.
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  // The reading once it satisfies the condition, following the sequence (fails after 3 s).
  json WaitForReading(const std::function<bool(const json&)>& condition) {
    // The first request has no "after" and takes the reading as it stands; the later ones pass the
    // last sequence seen and so wait for a newer one. The deadline is checked between requests, so
    // one that is already waiting can run past it.
    json r = api_->Get("/api/scale").json;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition(r) && std::chrono::steady_clock::now() < deadline)
      r = api_->Get("/api/scale?after=" + std::to_string(r.value("sequence", 0))).json;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(condition(r)) << r.dump();
    return r;
  }
  // Posts a weigh-in and checks its status; a refused one returns the error document. A null
  // source leaves weightSource out, which the server records as typed.
  json PostWeighIn(int32_t farmer, double gross, const char* source, int status = 200) {
    json body = {{"farmerId", farmer}, {"grossWeight", gross}, {"tareWeight", 2.2}};
    if (source) body["weightSource"] = source;
    ApiResult r = api_->Post("/api/weigh-in", body);
    EXPECT_EQ(r.status, status) << r.body;
    return r.json;
  }

  // Must stay before the server: members are initialised in this order, and the server's
  // environment is built from the scale's port.
  PtyScale scale_;
  ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(ScaleHttpTest, SettingsAreCheckedKeptAndFollowedAtOnce) {
  json r = api_->Get("/api/scale").json;
  EXPECT_EQ(r["port"], "");
  EXPECT_EQ(r["state"], "none");
  // With no scale the weight is null, not 0, which could pass for a real reading.
  EXPECT_TRUE(r["weight"].is_null());
  EXPECT_EQ(r["protocols"].size(), 3u);

  ApiResult refused = api_->Post("/api/scale-settings", json{{"port", "/etc/shadow"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.json.value("error", "").find("The scale port must be a serial port"),
            std::string::npos);
  ASSERT_EQ(api_->Post("/api/scale-settings",
                       json{{"port", scale_.port()}, {"baud", 19200}, {"protocol", "sics"}})
                .status,
            200);
  WaitForReading([](const json& r) { return r["connected"] == true; });
  // A stable frame in the format just chosen, so reading it shows that the new protocol is in use
  // without a restart.
  scale_.Send("S S     40.05 kg\r\n");
  r = WaitForReading([](const json& r) { return r["state"] == "stable"; });
  EXPECT_EQ(r["weight"], 40.05);
  EXPECT_EQ(r["unit"], "kg");
  EXPECT_EQ(r["baud"], 19200);

  // Kept over a restart.
  server_.Stop(SIGTERM);
  // The same server object starts again and no settings are posted, so what is read below was
  // stored by the first run.
  ASSERT_TRUE(server_.Start()) << server_.StandardError();
  api_ = std::make_unique<ApiClient>(server_.port());
  WaitForReading([&](const json& r) {
    return r["connected"] == true && r["port"] == scale_.port() && r["protocol"] == "sics";
  });
}

TEST_F(ScaleHttpTest, AWaitingReadingAnswersWithTheNextFrame) {
  // Only the port is given; the frame sent below is read all the same, so the default protocol is
  // the one with ST and US marks.
  ASSERT_EQ(api_->Post("/api/scale-settings", json{{"port", scale_.port()}}).status, 200);
  json r = WaitForReading([](const json& r) { return r["connected"] == true; });
  std::thread later([this] {
    // Long enough for the request below to be already waiting when the frame arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    scale_.Send("US,GS,+0003.10kg\r\n");
  });
  const auto asked = std::chrono::steady_clock::now();
  r = api_->Get("/api/scale?after=" + std::to_string(r["sequence"].get<int64_t>())).json;
  const auto waited = std::chrono::steady_clock::now() - asked;
  later.join();
  EXPECT_EQ(r["state"], "moving");
  EXPECT_EQ(r["weight"], 3.1);
  // The bound is below the 300 ms pause because the thread starts sleeping before the clock is
  // read. A quicker answer would mean that the request did not wait.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // A slower answer would mean that the frame did not end the wait promptly.
  EXPECT_LT(waited, std::chrono::milliseconds(900));

  scale_.Unplug();
  WaitForReading([](const json& r) { return r["connected"] == false && r["weight"].is_null(); });
}

TEST_F(ScaleHttpTest, AScaleWeightMustBeOneTheScaleShowedStableAndTypedOnesAreMarked) {
  const int32_t farmer =
      api_->Post("/api/farmer", json{{"farmerNo", "F1"}, {"fullName", "Amina"}}).json["farmerId"];
  // No scale yet: nothing can come from it.
  PostWeighIn(farmer, 25.4, "scale", 400);
  ASSERT_EQ(api_->Post("/api/scale-settings", json{{"port", scale_.port()}}).status, 200);
  WaitForReading([](const json& r) { return r["connected"] == true; });
  // 25.50 is shown only moving, 25.40 stable, and 1.00 then replaces both as the live reading.
  scale_.Send("US,GS,+0025.50kg\r\nST,GS,+0025.40kg\r\nUS,GS,+0001.00kg\r\n");
  // Seeing the last frame means the earlier two have been read as well.
  WaitForReading([](const json& r) { return r["weight"] == 1.0; });

  // The scale now shows 1.00, so this is accepted because the server remembers the stable 25.40,
  // not because of the live weight.
  const std::string scaled = PostWeighIn(farmer, 25.4, "scale")["ticketNo"];
  EXPECT_EQ(PostWeighIn(farmer, 25.5, "scale", 400)["error"], kNotFromScale);  // never stable
  // The weight just refused is accepted once it no longer claims to come from the scale.
  const std::string typed = PostWeighIn(farmer, 25.5, nullptr)["ticketNo"];
  // Four were posted and two refused; the refused ones left no weigh-in behind.
  EXPECT_EQ(api_->Get("/api/state").json["kpis"]["weighInCount"], 2);

  EXPECT_EQ(api_->Get("/api/weigh-view?no=" + scaled).json["weightSource"], "scale");
  EXPECT_EQ(api_->Get("/api/weigh-view?no=" + typed).json["weightSource"], "typed");
  const std::string report = api_->Get("/api/report-preview?kind=summary").json["html"];
  const size_t note = report.find("typed weight");
  ASSERT_NE(note, std::string::npos);
  // Searching on from just past the first note shows that there is no second one, so the scaled
  // ticket carries none.
  EXPECT_EQ(report.find("typed weight", note + 1), std::string::npos);
  EXPECT_LT(report.find(typed), note);
  EXPECT_LT(note, report.find(scaled));  // newest first: the typed ticket's row holds the note
}

}  // namespace
}  // namespace zc
