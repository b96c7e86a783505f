// Every ledger route over HTTP on a small ledger and on the full-size one, side by side: the
// in-process server on a fresh copy of a generated ledger, 16 keep-alive clients, a fixed number
// of requests per client and route (fewer for the routes that build whole-register documents).
//   small: 2,000 farmers, 20,000 tickets, 2,000 advances, 500 payouts
//   full:  26,000 farmers, 2,000,000 tickets, 200,000 advances, 50,000 payouts
//   build/bench/bench_http_routes [requests per client, default 100]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "http_load.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"
#include "ledger_server.h"

namespace {

namespace fs = std::filesystem;
using zc::bench::BuildRequest;
using zc::bench::LedgerSize;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-http-routes").string() + "/";
constexpr int kClients = 16;

// A server over a fresh copy of the generated ledger.
struct Server : zc::bench::LedgerServer {
  // The comma operator runs the copy first and then passes kDir on, so the ledger file is in place
  // before the base constructor starts. As a statement in the constructor body the copy would come
  // too late.
  explicit Server(const LedgerSize& size)
      : LedgerServer((zc::bench::CopyOfGeneratedLedger(kDir + "data/zarvo_coop.sqlite3", size), kDir)) {}
};

std::string Numbered(const char* prefix, long long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%07lld", prefix, n);
  return text;
}

// One row of the route table. The divisor cuts the request count for costly routes: with 100
// requests per client, a divisor of 50 leaves 2.
struct RouteLoad {
  const char* name;
  int requests_each_divisor;  // the requests per client are divided by this
  // The i-th request of a connection, for a ledger of the given size.
  std::function<std::string(const LedgerSize&, int connection, long long i)> request;
};

// A different farmer for every request of a run (as long as there are farmers enough).
long long FarmerOf(const LedgerSize& size, int connection, long long i) {
  // 1627 leaves remainder 11 when divided by 16, so 16 consecutive connection numbers fall into 16
  // different remainder classes, and steps of 16 keep each connection in its own. Both ledger
  // sizes are multiples of 16, so the modulo preserves this: with 2,000 farmers a connection
  // repeats a farmer only after 125 requests. Connection 1, request 2 gives 1627 + 32 = 1659, so
  // farmer 1660.
  return (connection * 1627 + i * 16) % size.farmers + 1;
}

std::string Statement(int connection, long long i) {
  // Line breaks written as JSON escapes: the text goes into a JSON string as it is.
  std::string csv = "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\\n";
  for (int line = 0; line < 100; ++line) {
    const long long n = (connection * 100000LL + i) * 100 + line;
    csv += "BR" + std::to_string(n) + ",2026-02-01 10:00:00,0712345678,PAYER," +
           zc::bench::GeneratedFarmerNo(n % 1000) + (line % 3 ? "" : "-ADV") + ",150.00\\n";
  }
  return "{\"csvContent\":\"" + csv + "\"}";
}

// The table is built on the first call and shared afterwards. Its order matters: the routes run
// one after another on the same ledger, so the posting routes have already added to it when later
// ones are measured. main also matches results to names by position.
const std::vector<RouteLoad>& Routes() {
  static const std::vector<RouteLoad> routes = {
      {"POST /api/weigh-in", 1,
       [](const LedgerSize& s, int c, long long i) {
         return BuildRequest("POST", "/api/weigh-in",
                             "{\"farmerId\":" + std::to_string(FarmerOf(s, c, i)) +
                                 ",\"grossWeight\":25.4,\"tareWeight\":2.2}");
       }},
      {"POST /api/advance", 1,
       [](const LedgerSize& s, int c, long long i) {
         return BuildRequest("POST", "/api/advance",
                             "{\"farmerId\":" + std::to_string(FarmerOf(s, c, i)) +
                                 ",\"itemSummary\":\"1x Dairy Meal 10Kg\",\"amountKES\":10}");
       }},
      {"POST /api/payout", 1,
       [](const LedgerSize& s, int c, long long i) {
         // The X keeps reference codes apart: connection 1, request 11 gives BENCH1X11, while
         // connection 11, request 1 gives BENCH11X1.
         return BuildRequest("POST", "/api/payout",
                             "{\"farmerId\":" + std::to_string(FarmerOf(s, c, i)) +
                                 ",\"refCode\":\"BENCH" + std::to_string(c) + "X" +
                                 std::to_string(i) + "\"}");
       }},
      {"GET /api/weigh-view", 1,
       [](const LedgerSize& s, int c, long long i) {
         // The number stays within the generated tickets, which start at 1. On 20,000 tickets,
         // connection 1, request 2 asks for 7919 + 62 + 1 = 7982, written WGH-2025-0007982. Prefix
         // and zero padding must match those in the ledger generator.
         return BuildRequest("GET", "/api/weigh-view?no=" +
                                        Numbered("WGH-2025-", (c * 7919 + i * 31) % s.weigh_ins + 1));
       }},
      {"GET /api/advance-view", 1,
       [](const LedgerSize& s, int c, long long i) {
         return BuildRequest("GET", "/api/advance-view?no=" +
                                        Numbered("ADV-2025-", (c * 7919 + i * 31) % s.advances + 1));
       }},
      {"GET /api/payout-view", 1,
       [](const LedgerSize& s, int c, long long i) {
         return BuildRequest("GET", "/api/payout-view?no=" +
                                        Numbered("PAY-2025-", (c * 7919 + i * 31) % s.payouts + 1));
       }},
      {"GET /api/report-preview farmer", 1,
       [](const LedgerSize& s, int c, long long i) {
         return BuildRequest("GET", "/api/report-preview?kind=farmer&farmerId=" +
                                        std::to_string(FarmerOf(s, c, i)));
       }},
      {"POST /api/route-intake", 1,
       [](const LedgerSize&, int c, long long i) {
         // The dates alternate between 2025-01-01 and 2025-01-02. The generator puts 10,000
         // tickets on each day, so even the small ledger's 20,000 tickets cover both. Route names
         // follow its 40 zones.
         return BuildRequest("POST", "/api/route-intake",
                             "{\"intakeDate\":\"2025-01-0" + std::to_string(i % 2 + 1) +
                                 "\",\"routeName\":\"Route " + std::to_string(c % 40 + 1) +
                                 "\",\"transporterName\":\"Lorry\",\"plantReceivedKg\":900,"
                                 "\"ratePerKg\":2}");
       }},
      {"POST /api/import-mpesa (100 lines)", 10,
       [](const LedgerSize&, int c, long long i) {
         return BuildRequest("POST", "/api/import-mpesa", Statement(c, i));
       }},
      {"GET /api/state", 50,
       [](const LedgerSize&, int, long long) { return BuildRequest("GET", "/api/state"); }},
      {"POST /api/bonus-run", 100,
       [](const LedgerSize&, int, long long) {
         return BuildRequest("POST", "/api/bonus-run",
                             "{\"periodLabel\":\"Bench\",\"bonusRatePerKg\":2}");
       }},
  };
  return routes;
}

std::vector<zc::bench::LoadResult> MeasureEveryRoute(const LedgerSize& size, long long requests) {
  Server server(size);
  std::vector<zc::bench::LoadResult> results;
  for (const RouteLoad& route : Routes()) {
    zc::bench::LoadPlan plan;
    plan.connections = kClients;
    // Integer division can reach zero for small counts, so each client sends at least one request.
    plan.requests_each = std::max(1LL, requests / route.requests_each_divisor);
    // The references to `route` and `size` hold because the plan is used up by RunLoad within this
    // iteration.
    plan.request = [&](int c, long long i) { return route.request(size, c, i); };
    results.push_back(zc::bench::RunLoad(server.api.Port(), plan));
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  const long long requests = argc > 1 ? std::atoll(argv[1]) : 100;
  fs::create_directories(kDir);
  const LedgerSize small{2000, 20000, 2000, 500};
  const LedgerSize full{26000, 2000000, 200000, 50000};
  // The two runs cannot overlap: both use the same ledger path, and the first server is destroyed
  // when its call returns, before the second copy replaces the file.
  const auto small_results = MeasureEveryRoute(small, requests);
  const auto full_results = MeasureEveryRoute(full, requests);
  std::printf("%-36s %30s   %30s\n", "", "small ledger", "full-size ledger");
  std::printf("%-36s %9s %9s %9s   %9s %9s %9s  non-2xx\n", "route", "req/s", "p50 ms",
              "p99 ms", "req/s", "p50 ms", "p99 ms");
  for (size_t i = 0; i < Routes().size(); ++i) {
    const auto& s = small_results[i];
    const auto& f = full_results[i];
    // The last column shows small/full, each adding transport errors to the replies of status 300
    // or more.
    std::printf("%-36s %9.0f %9.2f %9.2f   %9.0f %9.2f %9.2f  %lld/%lld\n", Routes()[i].name,
                s.RequestsPerSecond(), s.p50_ms, s.p99_ms, f.RequestsPerSecond(), f.p50_ms,
                f.p99_ms, s.non_2xx + s.errors, f.non_2xx + f.errors);
  }
  fs::remove_all(kDir);
  return 0;
}
