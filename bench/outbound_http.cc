// Outbound requests to the vendor stand-in over loopback: the latency of one OutboundHttp call
// (HTTP and HTTPS, a new connection each) against a bare cpp-httplib client making the same
// request on a new connection (the floor, same run), and 32 calls at once against one call, with
// the stand-in answering at once and holding each call 200 ms (a slow vendor: serialised calls
// would take 32 times as long).
//   build/bench/bench_outbound_http [requests]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "suite/core/outbound_http.h"
#include "support/standin_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConcurrent = 32;
constexpr int kStallMs = 200;
constexpr const char* kBody = R"({"app_slug":"zarvo-coop","section":"workspace"})";
constexpr const char* kPath = "/api/suite/error-report";

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Latency {
  double p50 = 0, p99 = 0;
  int failures = 0;
};

Latency Measure(int requests, const std::function<bool()>& call) {
  std::vector<double> times;
  Latency latency;
  for (int i = 0; i < requests; ++i) {
    const Clock::time_point start = Clock::now();
    if (!call()) ++latency.failures;
    times.push_back(MillisSince(start));
  }
  std::sort(times.begin(), times.end());
  latency.p50 = times[times.size() / 2];
  latency.p99 = times[times.size() * 99 / 100];
  return latency;
}

void Print(const char* name, const Latency& l) {
  std::printf("  %-40s p50 %6.2f ms  p99 %6.2f ms  failures %d\n", name, l.p50, l.p99, l.failures);
}

// Wall time for `calls` calls made at once, each on a thread of its own.
double ConcurrentMillis(zc::OutboundHttp& http, const std::string& url, int calls, int* failures) {
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < calls; ++i)
    threads.emplace_back([&] {
      if (http.HttpRequest("POST", url, kBody, "application/json", "application/json").status !=
          200)
        ++failed;
    });
  for (auto& t : threads) t.join();
  *failures = failed;
  return MillisSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 500;
  zc::testing::VendorStandinProcess standin;
  ::setenv("QUORVI_TEST_CA_FILE", standin.ca_file().c_str(), 1);
  zc::OutboundHttp http;
  const std::string http_url = standin.HttpBaseUrl() + kPath;
  const std::string https_url = standin.HttpsBaseUrl() + kPath;

  auto bare = [&] {
    httplib::Client client("127.0.0.1", standin.http_port());
    client.set_keep_alive(false);
    const httplib::Result res = client.Post(kPath, kBody, "application/json");
    return res && res->status == 200;
  };
  auto ours = [&](const std::string& url) {
    return [&http, url] {
      return http.HttpRequest("POST", url, kBody, "application/json", "application/json")
                 .completed;
    };
  };
  Measure(50, bare);  // warm-up
  Measure(50, ours(http_url));
  std::printf("One request at a time, %d requests, a new connection each (goal: p50 < 5 ms)\n",
              requests);
  const Latency floor = Measure(requests, bare);
  const Latency plain = Measure(requests, ours(http_url));
  const Latency tls = Measure(requests, ours(https_url));
  standin.Reset();  // the record grows with every request
  Print("bare cpp-httplib client, http (floor)", floor);
  Print("OutboundHttp, http", plain);
  Print("OutboundHttp, https (handshake each)", tls);
  std::printf("  OutboundHttp http p50 / floor p50: %.2f\n", plain.p50 / floor.p50);

  for (const int stall : {0, kStallMs}) {
    standin.SetMode({{"stall_ms", stall}});
    int failures_one = 0, failures_all = 0;
    double one = 0, all = 0;
    for (int round = 0; round < 3; ++round) {  // best of three, the machine is shared
      const double o = ConcurrentMillis(http, https_url, 1, &failures_one);
      const double a = ConcurrentMillis(http, https_url, kConcurrent, &failures_all);
      one = round == 0 ? o : std::min(one, o);
      all = round == 0 ? a : std::min(all, a);
    }
    std::printf("%d https calls at once vs 1 call, stand-in holding each %d ms: %.1f ms vs %.1f ms,"
                " ratio %.2f (serialised would be %d; failures %d)\n",
                kConcurrent, stall, all, one, all / one, kConcurrent,
                failures_one + failures_all);
    standin.Reset();
  }
  return 0;
}
