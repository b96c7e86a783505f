// The farmer account and the day summary at full size, each against a baseline read over HTTP
// in the same run, sequential requests, median of the runs:
//   - GET /api/farmer-account of one farmer with about 5,000 movements (deliveries, advances,
//     check-offs, share retentions, payouts posted through the ledger) on 26,000 farmers and
//     2,000,000 tickets, against GET /api/report-preview?kind=farmer of the same farmer (the
//     statement of its deliveries) and GET /api/state;
//     (each also with gzip, as the page asks for it);
//   - GET /api/day-summary of an intake day (10,000 tickets, its week before too) and of the
//     generator's voucher day (10,000 tickets, 200,000 advances), against the same baselines.
//   build/bench/bench_reports_account [runs, default 15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "api/api_thread.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"
#include "ledger_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-account").string() + "/";
constexpr int32_t kFarmer = 1;

// Gives the farmer about `movements` more account rows: cycles of seven deliveries, an advance
// and a payout with a retention (check-off, retention and payout rows).
int64_t PostBusyAccount(zc::TCoopDB& db, int64_t movements) {
  std::string error;
  int64_t posted = 0;
  for (int cycle = 0; posted < movements; ++cycle) {
    for (int i = 0; i < 7; ++i, ++posted) {
      zc::TWeighInRecord w;
      if (!db.RecordWeighIn({.farmer_id = kFarmer,
                             .session_name = "Morning AM",
                             .quality_grade = "GRADE_A",
                             .gross_weight = 30,
                             .tare_weight = 2},
                            w, error))
        throw std::runtime_error(error);
    }
    zc::TInputAdvanceRecord a;
    if (!db.IssueAdvance({.farmer_id = kFarmer, .item_summary = "1x Dairy Meal", .amount_kes = 100},
                         a, error))
      throw std::runtime_error(error);
    zc::TFarmerPayoutRecord p;
    if (!db.PayoutFarmer({.farmer_id = kFarmer,
                          .ref_code = "BENCHACC" + std::to_string(cycle),
                          .share_retain_kes = 10},
                         p, error))
      throw std::runtime_error(error);
    posted += 4;
  }
  return posted;
}

struct Timing {
  double median_ms = 0;
  size_t bytes = 0;
};

Timing Measure(httplib::Client& client, const std::string& path, bool gzip, int runs) {
  std::vector<double> ms;
  Timing t;
  const httplib::Headers headers =
      gzip ? httplib::Headers{{"Accept-Encoding", "gzip"}} : httplib::Headers{};
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto res = client.Get(path, headers);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!res || res->status != 200) throw std::runtime_error("request failed: " + path);
    t.bytes = res->body.size();  // as received, before any decompression
  }
  std::sort(ms.begin(), ms.end());
  t.median_ms = ms[ms.size() / 2];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fs::create_directories(kDir);
  const std::string path = kDir + "data/zarvo_coop.sqlite3";
  zc::bench::CopyOfGeneratedLedger(path, {26000, 2000000, 200000, 50000});
  {
    zc::TCoopDB db(path);
    std::printf("posted %lld movements for farmer %d\n",
                static_cast<long long>(PostBusyAccount(db, 5000)), kFarmer);
  }
  auto server = std::make_unique<zc::bench::LedgerServer>(kDir);
  httplib::Client client("127.0.0.1", server->api.Port());
  client.set_read_timeout(60);
  client.set_decompress(false);

  const std::string farmer = std::to_string(kFarmer);
  const std::string account = "/api/farmer-account?farmerId=" + farmer;
  const std::string statement = "/api/report-preview?kind=farmer&farmerId=" + farmer;
  const struct {
    const char* name;
    std::string path;
    bool gzip;
  } reads[] = {
      {"farmer account (5,000+ movements)", account, false},
      {"farmer account, gzip", account, true},
      {"day summary, intake day", "/api/day-summary?date=2025-03-15", false},
      {"day summary, 200,000-advance day", "/api/day-summary?date=2025-06-02", false},
      {"baseline: farmer statement", statement, false},
      {"baseline: farmer statement, gzip", statement, true},
      {"baseline: /api/state", "/api/state", false},
  };
  std::printf("26,000 farmers, 2,000,000+ tickets, 200,000 advances, 50,000+ payouts; %d runs\n",
              runs);
  std::printf("%-36s %10s %12s\n", "read", "median ms", "bytes");
  for (const auto& read : reads) {
    const Timing t = Measure(client, read.path, read.gzip, runs);
    std::printf("%-36s %10.2f %12zu\n", read.name, t.median_ms, t.bytes);
  }
  server.reset();
  fs::remove_all(kDir);
  return 0;
}
