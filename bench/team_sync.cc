// Team sync on the full-size ledger (26,000 farmers, 2,000,000 tickets), with the in-process
// server and the suite in front, the vendor stand-in as the cloud sync room:
//  1. The background push: how long it holds the ledger lock to build the state it sends
//     (FetchLocalState), against GET /api/state built the same way through the pipeline and a
//     plain weigh-in posting through the pipeline (medians); the wall time of a whole push; the
//     bytes of one push as sent and what gzip (level 1 and 6) would make of them.
//  2. 1,000 queued weigh-ins replayed through POST /api/quorvi/sync/import: the import's wall
//     time alone, and the weigh-in p99 of 4 other keep-alive clients (back to back) while
//     imports run, against their p99 with no import, alternating between rounds.
//   build/bench/bench_team_sync [rounds, default 3] [seconds per load round, default 4]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/api_thread.h"
#include "api/gzip.h"
#include "http_load.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"
#include "ledger_server.h"
#include "suite/backup/team_sync.h"
#include "suite/core/quorvi_manager.h"
#include "support/standin_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-team-sync").string() + "/";
// The two zeros leave out advances and payouts, so the generated ledger holds only farmers and
// their tickets.
constexpr zc::bench::LedgerSize kFullSize{26000, 2000000, 0, 0};
constexpr int kSamples = 7;
constexpr int kImportActions = 1000;
constexpr int kOtherClients = 4;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper
// middle value: 1, 2, 3, 4 gives 3. No samples give 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename F>
double MedianMillis(int samples, F&& work) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    ms.push_back(MillisSince(start));
  }
  return Median(ms);
}

// Maps any non-negative n to a farmer from 1 to 26,000 and a weight from 5 to 44, so callers can
// count upwards without limit. For n = 26,000 the farmer wraps to 1 and the weight is 5.
std::string WeighInBody(long long n) {
  return "{\"farmerId\":" + std::to_string(n % kFullSize.farmers + 1) + ",\"grossWeight\":" +
         std::to_string(5 + n % 40) + "}";
}

// Hands the request straight to the suite without a socket, so the timings built on it contain no
// HTTP exchange.
zc::ApiReply InProcess(zc::TQuorviManager& suite, const char* method, const char* path, const std::string& body) {
  zc::ApiRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.client_address = "127.0.0.1";
  return suite.HandleLocally(request);
}

void MeasurePush(zc::TQuorviManager& suite, const zc::testing::VendorStandinProcess& vendor) {
  long long n = 0;
  const double fetch = MedianMillis(kSamples, [&] {
    if (!suite.FetchLocalState()) throw std::runtime_error("no state");
  });
  const double state = MedianMillis(kSamples, [&] { InProcess(suite, "GET", "/api/state", ""); });
  // A refused posting throws, because a quick error reply would otherwise lower the median. These
  // 51 weigh-ins stay in the ledger and are part of the state pushed below.
  const double posting = MedianMillis(51, [&] {
    if (InProcess(suite, "POST", "/api/weigh-in", WeighInBody(++n)).status != 200) throw std::runtime_error("posting");
  });
  vendor.Reset();
  const double push = MedianMillis(3, [&] {
    const zc::ApiReply reply = zc::CloudSyncPush(suite, "BENCH1", "pass-1234");
    if (reply.status != 200) throw std::runtime_error("push: " + reply.body);
  });
  // Must be read before the next reset. Three pushes were made, but only the first recorded body
  // is measured for size.
  const json record = vendor.Requests();
  const std::string sent = record.at(0).at("body").get<std::string>();
  vendor.Reset();

  std::printf("Background push at 26,000 farmers and 2,000,000 tickets (medians):\n");
  std::printf("  ledger lock held to build the pushed state: %8.1f ms\n", fetch);
  std::printf("  GET /api/state through the pipeline:        %8.1f ms (baseline; lock held for all of it)\n", state);
  std::printf("  a weigh-in posting through the pipeline:    %8.2f ms (baseline)\n", posting);
  std::printf("  lock / GET state: %.2f; lock / posting: %.0fx\n", fetch / state, fetch / posting);
  std::printf("  whole push to the stand-in (no queue):      %8.1f ms\n", push);
  // Compression happens here, after the timed pushes, and only its size is used; the push times
  // above don't include it.
  const size_t gzip1 = zc::GzipCompress(sent, 1).size();
  const size_t gzip6 = zc::GzipCompress(sent, 6).size();
  std::printf("  bytes per push: %zu raw; gzip level 1 %zu (%.1f%%), level 6 %zu (%.1f%%)\n", sent.size(), gzip1,
              100.0 * gzip1 / sent.size(), gzip6, 100.0 * gzip6 / sent.size());
}

// One import of kImportActions fresh weigh-ins (numbered from `first`); its wall time.
double TimedImport(int port, long long first) {
  // The number gives both the action id and the weigh-in: 10,000,000 becomes "bench-10000000" for
  // farmer 16,001 with weight 5.
  json actions = json::array();
  for (long long i = 0; i < kImportActions; ++i)
    actions.push_back({{"actionId", "bench-" + std::to_string(first + i)},
                       {"path", "/api/weigh-in"},
                       {"body", json::parse(WeighInBody(first + i))}});
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600);
  // The actions are already built, but turning them into JSON text and connecting still fall
  // inside the measured time.
  const Clock::time_point start = Clock::now();
  const httplib::Result res = client.Post("/api/quorvi/sync/import", json{{"actions", actions}}.dump(), "application/json");
  const double ms = MillisSince(start);
  // Requires all 1,000 actions to be applied, since an import that skipped some would look faster
  // than it is. Callers must therefore pass numbers not used before.
  if (!res || res->status != 200 || json::parse(res->body)["appliedCount"] != kImportActions)
    throw std::runtime_error("import failed");
  return ms;
}

zc::bench::LoadResult OtherClients(int port, double seconds) {
  zc::bench::LoadPlan plan;
  plan.connections = kOtherClients;
  plan.seconds = seconds;
  // The multiplier starts the connections at different farmers. Connection 1, request 2 gives n =
  // 7,921, which is farmer 7,922 with weight 6.
  plan.request = [](int connection, long long i) {
    return zc::bench::BuildRequest("POST", "/api/weigh-in", WeighInBody(connection * 7919 + i));
  };
  return zc::bench::RunLoad(port, plan);
}

void MeasureReplay(int port, int rounds, double seconds) {
  // Shared by both kinds of import and advanced by 1,000 after each, so no action id repeats
  // within a run.
  long long next = 10'000'000;
  std::vector<double> alone, under_load, p99_idle, p99_busy, rps_idle, rps_busy;
  for (int round = 0; round < rounds; ++round) {
    alone.push_back(TimedImport(port, next));
    next += kImportActions;

    // The idle load runs in the same round as the busy one, so both see a ledger of similar size
    // as it grows.
    const zc::bench::LoadResult idle = OtherClients(port, seconds);
    p99_idle.push_back(idle.p99_ms);
    rps_idle.push_back(idle.RequestsPerSecond());

    std::atomic<bool> loading{true};
    // While this thread runs, only it touches under_load and next; the main thread uses them again
    // after the join, so neither needs a lock.
    std::thread imports([&] {
      // The flag is checked between imports, so one already under way when the load ends still
      // completes and is counted.
      while (loading) {
        under_load.push_back(TimedImport(port, next));
        next += kImportActions;
      }
    });
    const zc::bench::LoadResult busy = OtherClients(port, seconds);
    loading = false;
    // Waits for that last import, which keeps it out of the next round's idle measurements.
    imports.join();
    p99_busy.push_back(busy.p99_ms);
    rps_busy.push_back(busy.RequestsPerSecond());
  }
  std::printf("Replaying %d queued weigh-ins through /api/quorvi/sync/import (%d rounds, %.0f s loads):\n",
              kImportActions, rounds, seconds);
  // Per action means the median divided by 1,000: an import of 500 ms shows as 0.50 ms.
  std::printf("  import wall time alone: %.0f ms (%.2f ms per action); under the other clients' load: %.0f ms\n",
              Median(alone), Median(alone) / kImportActions, Median(under_load));
  // Each p99 is the median of the rounds' own p99 values, not a percentile over all requests
  // together.
  std::printf("  %d other clients' weigh-ins: p99 %.2f ms with imports running vs %.2f ms without (%.2fx);"
              " %.0f vs %.0f req/s\n",
              kOtherClients, Median(p99_busy), Median(p99_idle), Median(p99_busy) / Median(p99_idle),
              Median(rps_busy), Median(rps_idle));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4;
  try {
    zc::testing::VendorStandinProcess vendor;
    setenv("QUORVI_API_BASE", vendor.HttpBaseUrl().c_str(), 1);
    fs::remove_all(kDir);
    // Has to be the path LedgerServer opens under the same folder; otherwise it would start on an
    // empty ledger.
    const std::string db_path = kDir + "data/zarvo_coop.sqlite3";
    zc::bench::CopyOfGeneratedLedger(db_path, kFullSize);
    zc::bench::LedgerServer server(kDir, /*with_suite=*/true);
    // Pushes come first, while the ledger is close to its generated size; the replay then adds
    // thousands of tickets.
    MeasurePush(*server.api.suite(), vendor);
    MeasureReplay(server.api.Port(), rounds, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_team_sync: %s\n", e.what());
    return 1;
  }
  return 0;
}
