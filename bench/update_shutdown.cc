// Shutdown of the real server while its outbound calls stall, from SIGTERM until the process has
// exited (goal: under 2 s):
//   - the update download: the vendor stand-in sends the first megabyte of the update, then
//     holds the reply open;
//   - a backup run-now with its Remote Cloud upload sent, the vendor holding every reply (the
//     start-up update check waits on it too).
// Baseline in the same run: the same shutdown with nothing in flight (the manifest offers no
// update). Each round runs the three in turn on fresh servers, the order rotating; medians, the
// slowest, and each against the baseline.
//   build/bench/bench_update_shutdown [rounds]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/api_client.h"
#include "support/server_process.h"
#include "support/standin_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kStallAfterBytes = 1 << 20;
constexpr const char* kVendorHost = "api.quorvi.app";  // where Remote Cloud copies go

enum class InFlight { kNothing, kUpdateDownload, kBackupUpload };
constexpr const char* kNames[] = {"nothing in flight (base)", "update download stalled",
                                  "backup upload stalled"};

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int RequestsTo(const zc::testing::VendorStandinProcess& vendor, const std::string& path_part) {
  int n = 0;
  for (const json& r : vendor.Requests())
    n += r["path"].get<std::string>().find(path_part) != std::string::npos;
  return n;
}

std::string UpdateStatus(int port) {
  const auto info = zc::testing::ApiClient(port).Get("/api/quorvi/info");
  return info.json.is_object() ? info.json["update"].value("status", "") : "";
}

// One fresh server: started, brought to the state, then stopped with SIGTERM; the milliseconds
// from the signal to the exit, or -1 when the round could not be set up.
double ShutdownMillis(zc::testing::VendorStandinProcess& vendor, InFlight in_flight) {
  vendor.Reset();
  const bool offer = in_flight == InFlight::kUpdateDownload;
  vendor.SetMode({{"manifest",
                   {{"latest_version", offer ? "1.3.0" : "1.2.0"},
                    {"binary_update_url", vendor.HttpBaseUrl() + "/downloads/zarvo-coop.bin"},
                    {"binary_sha256", std::string(64, 'a')}}},
                  {"download_stall_after_bytes", kStallAfterBytes}});
  zc::testing::ServerProcess server;
  server.options().env = {
      {"QUORVI_API_BASE", vendor.HttpBaseUrl()},
      {"QUORVI_TEST_CONNECT_TO", std::string(kVendorHost) + ":443:127.0.0.1:" + std::to_string(vendor.https_port())},
      {"QUORVI_TEST_CA_FILE", vendor.ca_file()}};
  if (!server.Start()) return -1;
  std::thread backup;
  bool ready = false;
  switch (in_flight) {
    case InFlight::kNothing:
      ready = WaitFor([&] { return RequestsTo(vendor, "/update-manifest") == 1 && UpdateStatus(server.port()) == "up_to_date"; });
      break;
    case InFlight::kUpdateDownload:
      ready = WaitFor([&] { return RequestsTo(vendor, "/downloads/") == 1 && UpdateStatus(server.port()) == "downloading"; });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stalled bytes arrive
      break;
    case InFlight::kBackupUpload:
      vendor.SetMode({{"stall_ms", 600000}});
      backup = std::thread([port = server.port()] {
        zc::testing::ApiClient(port).Post("/api/quorvi/backup/run-now",
                                          json{{"passphrase", "bench-pass"}, {"cloudEmail", "bench@coop.example"},
                                               {"uploadToCloud", true}}.dump());
      });
      ready = WaitFor([&] { return RequestsTo(vendor, "/cloud-backup/upload") == 1; });
      break;
  }
  double ms = -1;
  if (ready) {
    const Clock::time_point start = Clock::now();
    if (server.Stop(SIGTERM) == 0) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  if (backup.joinable()) backup.join();
  return ms;
}

struct Summary {
  double median = 0, slowest = 0;
};

Summary Summarise(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  zc::testing::VendorStandinProcess vendor({kVendorHost});
  std::vector<double> times[3];
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      const int kind = (round + i) % 3;
      const double ms = ShutdownMillis(vendor, static_cast<InFlight>(kind));
      if (ms < 0) {
        std::fprintf(stderr, "round %d (%s) could not be set up or did not exit cleanly\n", round, kNames[kind]);
        return 1;
      }
      times[kind].push_back(ms);
    }
  }
  std::printf("SIGTERM to exit, %d rounds each (goal: under 2000 ms with a call stalled)\n", rounds);
  const Summary base = Summarise(times[0]);
  bool within_goal = true;
  for (int kind = 0; kind < 3; ++kind) {
    const Summary s = Summarise(times[kind]);
    std::printf("  %-28s median %7.1f ms  slowest %7.1f ms  median / base %5.2f\n", kNames[kind],
                s.median, s.slowest, s.median / base.median);
    within_goal = within_goal && s.slowest < 2000;
  }
  return within_goal ? 0 : 1;
}
