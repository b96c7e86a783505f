// Installing an update with the real executable: the vendor stand-in offers a copy of this very
// server as version 1.3.0, the server downloads and stages it, and the restart route or SIGTERM
// shuts it down in order and starts the update in its place (same process id, same port), with
// the old program kept as ".bak" and the ledger intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "suite/core/outbound_http.h"
#include "support/api_client.h"
#include "support/ledger_invariants.h"
#include "support/server_process.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc::testing {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class StagedUpdateHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.options().env = {{"QUORVI_API_BASE", vendor_.HttpBaseUrl()}};
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    original_exe_ = Inode(Exe());
  }

  std::string Exe() const { return server_.dir() + "zarvo-coop"; }
  std::string RunningExe() const { return "/proc/" + std::to_string(server_.pid()) + "/exe"; }

  // Offers a copy of the server, marked by bytes at its end, as 1.3.0 and waits until the
  // server has it staged; the update's bytes.
  std::string StageUpdate() {
    const std::string update = ReadWholeFile(ZARVO_COOP_EXE) + "\nzarvo-coop update 1.3.0\n";
    WriteWholeFile(files_.path() + "update.bin", update);
    vendor_.SetMode({{"manifest",
                      {{"latest_version", "1.3.0"},
                       {"release_notes", "Faster weigh-ins."},
                       {"binary_update_url", vendor_.HttpBaseUrl() + "/downloads/zarvo-coop.bin"},
                       {"binary_sha256", FileSha256Hex(files_.path() + "update.bin")}}},
                     {"download_file", files_.path() + "update.bin"}});
    ApiClient api(server_.port());
    EXPECT_EQ(api.Post("/api/quorvi/check-update", "{}").status, 200);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (api.Get("/api/quorvi/info").json["update"]["status"] != "ready_to_restart" &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(api.Get("/api/quorvi/info").json["update"]["status"], "ready_to_restart");
    // The update reports itself as 1.2.0 too: it must not find itself out of date.
    vendor_.SetMode({{"manifest", {{"latest_version", "1.2.0"}}}});
    return update;
  }

  // Waits until the process runs the file now at Exe(), no longer the one it ran at first
  // (which sat there until the swap), and answers on its port again.
  bool WaitForUpdatedServer() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      const ino_t running = Inode(RunningExe());
      if (running != original_exe_ && running == Inode(Exe()) &&
          ApiClient(server_.port()).Get("/api/quorvi/sync/ping").status == 200)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // After the update has started: the swap on disk and the ledger as the old server left it.
  void ExpectInstalled(const std::string& update, int weigh_ins) {
    EXPECT_EQ(ReadWholeFile(Exe()), update);
    EXPECT_EQ(ReadWholeFile(Exe() + ".bak"), ReadWholeFile(ZARVO_COOP_EXE));
    EXPECT_TRUE(std::filesystem::is_empty(server_.dir() + "updates"));
    const json state = ApiClient(server_.port()).Get("/api/state").json;
    EXPECT_EQ(state["recentWeighIns"].size(), static_cast<size_t>(weigh_ins));
    ::kill(server_.pid(), SIGTERM);
    EXPECT_EQ(server_.WaitForExit(10000), std::optional<int>(0));  // nothing staged: a plain exit
    EXPECT_EQ(LedgerInvariantViolations(server_.dir() + "data/zarvo_coop.sqlite3"),
              std::vector<std::string>{});
  }

  VendorStandinProcess vendor_;
  TempDir files_;
  ServerProcess server_;
  ino_t original_exe_ = 0;
};

TEST_F(StagedUpdateHttpTest, RestartWithNothingStagedIsRefusedAndTheServerGoesOn) {
  ApiClient api(server_.port());
  const ApiResult refused = api.Post("/api/quorvi/restart-update", "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"No update is ready to install."})");
  EXPECT_EQ(api.Get("/api/state").status, 200);
  EXPECT_EQ(Inode(RunningExe()), Inode(Exe()));
}

TEST_F(StagedUpdateHttpTest, TheRestartRouteInstallsTheUpdateOnTheSamePort) {
  ApiClient api(server_.port());
  const int farmer = api.Post("/api/farmer", json{{"farmerNo", "F1"}, {"fullName", "Achieng"}})
                         .json["farmerId"];
  ASSERT_EQ(api.Post("/api/weigh-in", json{{"farmerId", farmer}, {"grossWeight", 42.5}}).status, 200);
  const std::string update = StageUpdate();
  const pid_t pid = server_.pid();

  const ApiResult restart = api.Post("/api/quorvi/restart-update", "{}");
  EXPECT_EQ(restart.status, 200) << restart.body;
  EXPECT_EQ(restart.body,
            R"({"ok":true,"message":"Restarting to install version 1.3.0. The page reconnects in a few seconds."})");
  ASSERT_TRUE(WaitForUpdatedServer()) << server_.StandardError();
  EXPECT_EQ(server_.pid(), pid);
  ExpectInstalled(update, 1);
}

TEST_F(StagedUpdateHttpTest, SigtermWithAnUpdateStagedInstallsIt) {
  const std::string update = StageUpdate();
  ::kill(server_.pid(), SIGTERM);
  ASSERT_TRUE(WaitForUpdatedServer()) << server_.StandardError();
  ExpectInstalled(update, 0);
}

TEST_F(StagedUpdateHttpTest, SigtermDuringAStalledDownloadEndsTheServerAndLeavesNothing) {
  vendor_.SetMode({{"manifest",
                    {{"latest_version", "1.3.0"},
                     {"binary_update_url", vendor_.HttpBaseUrl() + "/downloads/zarvo-coop.bin"},
                     {"binary_sha256", std::string(64, 'a')}}},
                   {"download_stall_after_bytes", 65536}});
  ApiClient api(server_.port());
  EXPECT_EQ(api.Post("/api/quorvi/check-update", "{}").status, 200);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (api.Get("/api/quorvi/info").json["update"]["status"] != "downloading" && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(api.Get("/api/quorvi/info").json["update"]["status"], "downloading");

  ::kill(server_.pid(), SIGTERM);
  // The download would otherwise hold the shutdown for its two-minute limit.
  EXPECT_EQ(server_.WaitForExit(5000), std::optional<int>(0));
  EXPECT_TRUE(std::filesystem::is_empty(server_.dir() + "updates"));
  EXPECT_FALSE(FileExists(Exe() + ".bak"));
}

}  // namespace
}  // namespace zc::testing
