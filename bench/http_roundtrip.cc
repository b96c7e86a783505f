// Empty-route round trips over HTTP: the ledger server's request frame against a minimal
// cpp-httplib hello server (the ceiling), both measured in the same run with 16 keep-alive
// connections. Also measures a burst of simultaneous new connections.
//   build/bench/bench_http_roundtrip [seconds]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "api/api_thread.h"
#include "http_load.h"
#include "ledger_server.h"
#include "ledger/coop_db.h"

namespace {

constexpr int kConnections = 16;

// Time for `clients` connections opened at once to each get a reply to one request.
double BurstMillis(int port, int clients) {
  const std::string request = zc::bench::BuildRequest("GET", "/api/nothing");
  // The clock starts before the first thread is created, so the result includes starting the
  // threads and runs until the slowest client has finished.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // Each thread drives its own single connection, so the connections open side by side rather than
  // in turn. The lambda refers to this function's locals, so all threads must be joined before it
  // returns.
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] { zc::bench::RunLoad(port, request, 1, 0.0); });
  for (auto& t : threads) t.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

  httplib::Server hello;
  // cpp-httplib holds a pool thread for as long as a keep-alive connection lasts, so fewer threads
  // than connections would leave some clients waiting. Twice 16 gives 32, which also covers the
  // burst of 20.
  hello.new_task_queue = [] { return new httplib::ThreadPool(kConnections * 2); };
  hello.set_tcp_nodelay(true);
  // A high limit keeps the hello server from closing connections during a run; reconnecting would
  // lower the measured ceiling.
  hello.set_keep_alive_max_count(1000000);
  hello.Get("/api/nothing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"ok":false,"error":"Requested action is not available."})",
                    "application/json; charset=utf-8");
  });
  // Binding on this thread yields the port before the clients need it; only the blocking accept
  // loop moves to hello_thread.
  const int hello_port = hello.bind_to_any_port("127.0.0.1");
  std::thread hello_thread([&] { hello.listen_after_bind(); });

  const std::string dir =
      (std::filesystem::temp_directory_path() / "zarvo-bench-http").string() + "/";
  std::filesystem::remove_all(dir);
  auto server = std::make_unique<zc::bench::LedgerServer>(dir);
  zc::TCoopApiThread& api = server->api;

  const std::string request = zc::bench::BuildRequest("GET", "/api/nothing");
  zc::bench::RunLoad(hello_port, request, kConnections, 1.0);  // warm-up
  const auto ceiling = zc::bench::RunLoad(hello_port, request, kConnections, seconds);
  zc::bench::RunLoad(api.Port(), request, kConnections, 1.0);
  const auto ours = zc::bench::RunLoad(api.Port(), request, kConnections, seconds);

  std::printf("Empty-route round trip, %d keep-alive connections, %.1f s each\n", kConnections,
              seconds);
  std::printf("  hello server (ceiling): %s\n", zc::bench::Describe(ceiling).c_str());
  std::printf("  zarvo-coop frame:       %s\n", zc::bench::Describe(ours).c_str());
  std::printf("  ratio: %.2f\n", ours.RequestsPerSecond() / ceiling.RequestsPerSecond());
  for (int round = 0; round < 3; ++round)
    std::printf("Burst of 20 new connections at once: hello server (backlog 5) %.1f ms, "
                "zarvo-coop (backlog SOMAXCONN) %.1f ms until all answered\n",
                BurstMillis(hello_port, 20), BurstMillis(api.Port(), 20));

  // The reference `api` points into this object and must not be used from here on.
  server.reset();
  // listen_after_bind returns only once the server is stopped, so joining first would hang.
  hello.stop();
  hello_thread.join();
  std::filesystem::remove_all(dir);
  return 0;
}
