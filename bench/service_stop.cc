// How long the service's stop takes: the real server started headless with --data-dir as the
// systemd unit starts it, then SIGTERM as `systemctl stop` sends it, timed until the process has
// exited, against the unit's TimeoutStopSec (after which systemd would kill it):
//   - an empty ledger, idle (the baseline);
//   - the full-size ledger (26,000 farmers, 2,000,000 tickets) with 16 clients posting
//     weigh-ins back to back, the signal sent while they post (requests in flight, a long
//     write-ahead log to checkpoint at close);
//   - the full-size ledger during a backup run-now (the snapshot and the sealing under way).
// Each round runs the three on fresh folders, the order rotating; medians, the slowest, each
// against the baseline.
//   build/bench/bench_service_stop [rounds, default 5]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_load.h"
#include "ledger_generator.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const zc::bench::LedgerSize kFullSize{.farmers = 26000, .weigh_ins = 2000000};
enum class Load { kIdle, kPosting, kBackingUp };
constexpr const char* kNames[] = {"empty ledger, idle (base)", "2,000,000 tickets, 16 posting",
                                  "2,000,000 tickets, backup running"};

// TimeoutStopSec of the shipped unit, in seconds.
double UnitStopTimeout() {
  std::ifstream unit(std::string(ZARVO_SOURCE_DIR) + "/packaging/zarvo-coop.service");
  const std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
  std::smatch m;
  return std::regex_search(text, m, std::regex("\nTimeoutStopSec=(\\d+)s?\n")) ? std::stod(m[1]) : 90;
}

// One fresh server brought to the load, then SIGTERM: milliseconds to its exit, -1 on failure.
double StopMillis(Load load) {
  zc::testing::TempDir state;
  fs::create_directories(state.path() + "data");
  if (load != Load::kIdle) zc::bench::CopyOfGeneratedLedger(state.path() + "data/zarvo_coop.sqlite3", kFullSize);
  zc::testing::ServerProcess server(
      zc::testing::ServerOptions{.args = {"--headless", "--data-dir", state.path()}});
  if (!server.Start()) return -1;
  std::thread clients;
  if (load == Load::kPosting) {
    // The clients post for 5 s; the signal comes after 3.
    clients = std::thread([port = server.port()] {
      zc::bench::LoadPlan plan;
      plan.seconds = 5;
      plan.request = [](int c, long long i) {
        return zc::bench::BuildRequest("POST", "/api/weigh-in",
                                       json{{"farmerId", 1 + (c * 997 + i) % 26000}, {"grossWeight", 21.5}}.dump());
      };
      zc::bench::RunLoad(port, plan);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
  } else if (load == Load::kBackingUp) {
    clients = std::thread([port = server.port()] {
      zc::testing::ApiClient(port).Post("/api/quorvi/backup/run-now", json{{"passphrase", "bench-pass"}}.dump());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the run
  }
  const Clock::time_point start = Clock::now();
  const int status = server.Stop(SIGTERM);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (clients.joinable()) clients.join();
  return status == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double timeout_s = UnitStopTimeout();
  std::vector<double> times[3];
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      const int kind = (round + i) % 3;
      const double ms = StopMillis(static_cast<Load>(kind));
      if (ms < 0) {
        std::fprintf(stderr, "round %d (%s) did not stop cleanly\n", round, kNames[kind]);
        return 1;
      }
      times[kind].push_back(ms);
    }
  }
  std::printf("SIGTERM to exit with --data-dir, %d rounds each; the unit's TimeoutStopSec is %.0f s\n", rounds,
              timeout_s);
  double base = 0, slowest_of_all = 0;
  for (int kind = 0; kind < 3; ++kind) {
    std::sort(times[kind].begin(), times[kind].end());
    const double median = times[kind][times[kind].size() / 2], slowest = times[kind].back();
    if (kind == 0) base = median;
    slowest_of_all = std::max(slowest_of_all, slowest);
    std::printf("  %-36s median %8.1f ms  slowest %8.1f ms  median / base %6.2f\n", kNames[kind], median,
                slowest, median / base);
  }
  std::printf("  the unit's timeout / the slowest stop: %.0f\n", timeout_s * 1000 / slowest_of_all);
  return 0;
}
