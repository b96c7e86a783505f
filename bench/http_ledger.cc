// The ledger over HTTP at realistic sizes, with the in-process server on a generated ledger:
//   - weigh-in POSTs (each reply carries the rendered ticket and certificate) from 16 keep-alive
//     clients, against the bare posting rate measured in the same run, at 1,000 and 2,000,000
//     tickets;
//   - GET /api/state of 26,000 farmers and 2,000,000 tickets: time to build, raw and gzip size;
//   - the refresh after one weigh-in (GET /api/state?since=) on that ledger against the full
//     document in the same run: server time and bytes on the wire;
//   - a day of intake replayed: 20,000 weigh-ins and 2,000 advances from 16 clients.
//   build/bench/bench_http_ledger [seconds per throughput run, default 4] [state]
// With "state" only the two state-document measurements run.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "api/state_snapshot.h"
#include "bare_posting.h"
#include "http_load.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zc::bench::LedgerSize;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-http-ledger").string() + "/";
constexpr int kClients = 16;

double BarePostingsPerSecond(const LedgerSize& size, double seconds) {
  zc::bench::CopyOfGeneratedLedger(kDir + "bare.sqlite3", size);
  zc::bench::RawLedger raw(kDir + "bare.sqlite3");
  zc::bench::BareWeighIn bare(raw);
  const auto t0 = Clock::now();
  int64_t n = 0;
  for (; std::chrono::duration<double>(Clock::now() - t0).count() < seconds; ++n)
    bare.Post(n, static_cast<int>(n % 26000) + 1);
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// A server over a fresh copy of the generated ledger.
struct Server {
  explicit Server(const LedgerSize& size)
      : db((zc::bench::CopyOfGeneratedLedger(kDir + "data/zarvo_coop.sqlite3", size),
            kDir + "data/zarvo_coop.sqlite3")),
        api(db, kDir, 19016) {
    db.LoadTotals();  // the running tally is computed once at the first use
    api.Start();
    if (!api.WaitUntilListening()) throw std::runtime_error("no port");
  }
  ~Server() {
    api.StopServer();
    api.Join();
  }
  zc::TCoopDB db;
  zc::TCoopApiThread api;
};

std::string WeighInRequestBody(long long n) {
  const int farmer = static_cast<int>(n % 26000) + 1;
  return "{\"farmerId\":" + std::to_string(farmer) + ",\"grossWeight\":25.4,\"tareWeight\":2.2}";
}

std::string WeighInRequest(int client, long long i) {
  return zc::bench::BuildRequest("POST", "/api/weigh-in", WeighInRequestBody(client * 1627 + i));
}

// The same load against a minimal cpp-httplib server that does only the bare posting per POST
// under a mutex and answers {"ok":true}: what HTTP costs on this machine, whatever the server.
double MinimalServerPostsPerSecond(const LedgerSize& size, double seconds) {
  zc::bench::CopyOfGeneratedLedger(kDir + "minimal.sqlite3", size);
  zc::bench::RawLedger raw(kDir + "minimal.sqlite3");
  zc::bench::BareWeighIn bare(raw);
  std::mutex mu;
  int64_t n = 0;
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kClients * 2); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.Post("/api/weigh-in", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body);
    {
      std::lock_guard<std::mutex> lock(mu);
      bare.Post(n++, body["farmerId"].get<int>());
    }
    res.set_content("{\"ok\":true}", "application/json; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  zc::bench::LoadPlan plan;
  plan.connections = kClients;
  plan.seconds = seconds;
  plan.request = WeighInRequest;
  const auto r = zc::bench::RunLoad(port, plan);
  server.stop();
  listener.join();
  return r.RequestsPerSecond();
}

void WeighInThroughput(int64_t tickets, double seconds) {
  const LedgerSize size{26000, tickets, 0, 0};
  const double bare = BarePostingsPerSecond(size, seconds);
  const double minimal = MinimalServerPostsPerSecond(size, seconds);
  Server server(size);
  zc::bench::LoadPlan plan;
  plan.connections = kClients;
  plan.seconds = seconds;
  plan.request = WeighInRequest;
  const auto r = zc::bench::RunLoad(server.api.Port(), plan);
  std::printf("Weigh-in POST at %8lld tickets: %s\n    bare posting %.0f/s, ratio %.2f;"
              " minimal HTTP server with the bare posting %.0f/s, ratio %.2f\n",
              static_cast<long long>(tickets), zc::bench::Describe(r).c_str(), bare,
              r.RequestsPerSecond() / bare, minimal, r.RequestsPerSecond() / minimal);
}

void StateDocument() {
  Server server({26000, 2000000, 0, 0});
  double best_ms = 1e9;
  size_t raw_size = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    raw_size = zc::BuildStateJson(server.db).size();
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  httplib::Client client("127.0.0.1", server.api.Port());
  client.set_decompress(false);
  const auto t0 = Clock::now();
  auto plain = client.Get("/api/state");
  const double plain_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto t1 = Clock::now();
  auto gz = client.Get("/api/state", {{"Accept-Encoding", "gzip"}});
  const double gz_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  std::printf("State document, 26,000 farmers and 2,000,000 tickets: built in %.1f ms (best of 5);"
              " %zu bytes raw\n    GET plain %.1f ms (%zu bytes), GET gzip %.1f ms (%zu bytes, %s)\n",
              best_ms, raw_size, plain_ms, plain ? plain->body.size() : 0, gz_ms,
              gz ? gz->body.size() : 0, gz ? gz->get_header_value("Content-Encoding").c_str() : "-");
}

// What a reply costs on the wire: status line, headers and body as sent.
size_t WireBytes(const httplib::Result& r) {
  if (!r) return 0;
  size_t bytes = std::string("HTTP/1.1 200 OK\r\n\r\n").size() + r->body.size();
  for (const auto& [name, value] : r->headers) bytes += name.size() + value.size() + 4;
  return bytes;
}

double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The page's refresh after each of 200 weigh-ins, against the full document: the server's time
// to build the reply (in process, the server idle) and the gzip reply's bytes on the wire.
void StateRefresh() {
  Server server({26000, 2000000, 0, 0});
  httplib::Client client("127.0.0.1", server.api.Port());
  client.set_decompress(false);
  const httplib::Headers gzip = {{"Accept-Encoding", "gzip"}};
  std::vector<double> full_ms;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    zc::BuildStateReply(server.db);
    full_ms.push_back(Millis(t0));
  }
  const auto full = client.Get("/api/state", gzip);
  std::string cursor = full ? full->get_header_value("X-State-Cursor") : "";
  std::vector<double> delta_ms, delta_http_ms;
  std::vector<size_t> delta_bytes;
  for (int i = 0; i < 200; ++i) {
    client.Post("/api/weigh-in", WeighInRequestBody(i), "application/json");
    const auto t0 = Clock::now();
    const zc::StateReply reply = zc::BuildStateReplySince(server.db, cursor);
    delta_ms.push_back(Millis(t0));
    if (reply.json.find("\"closedUnmatchedIds\"") == std::string::npos)
      throw std::runtime_error("the refresh answered the full document");
    const auto t1 = Clock::now();
    const auto got = client.Get("/api/state?since=" + cursor, gzip);
    delta_http_ms.push_back(Millis(t1));
    delta_bytes.push_back(WireBytes(got));
    cursor = got ? got->get_header_value("X-State-Cursor") : "";
  }
  const size_t delta_plain = WireBytes(client.Get("/api/state?since=" + cursor));
  // The settings travel whole in every reply, the logo included: one of 150 KB (the page takes
  // up to 200 KB) as its data URI.
  std::string logo = "data:image/png;base64,";
  std::mt19937 random(7);
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 200000; ++i) logo += digits[random() % 64];
  client.Post("/api/settings", "{\"logoDataURI\":\"" + logo + "\"}", "application/json");
  cursor = client.Get("/api/state", gzip)->get_header_value("X-State-Cursor");
  client.Post("/api/weigh-in", WeighInRequestBody(1), "application/json");
  const size_t delta_logo = WireBytes(client.Get("/api/state?since=" + cursor, gzip));
  std::sort(full_ms.begin(), full_ms.end());
  std::sort(delta_ms.begin(), delta_ms.end());
  std::sort(delta_http_ms.begin(), delta_http_ms.end());
  std::sort(delta_bytes.begin(), delta_bytes.end());
  std::printf(
      "Refresh after one weigh-in, 26,000 farmers and 2,000,000 tickets (200 weigh-ins):\n"
      "    full document: built in %.1f ms (median of 5), %zu bytes on the wire (gzip)\n"
      "    since cursor:  built in %.2f ms median, %.2f ms max; GET %.2f ms median;"
      " %zu bytes on the wire median, %zu max (gzip)\n"
      "    ratio: %.3f of the full build time, %.4f of the full bytes\n"
      "    since cursor without gzip: %zu bytes; with a 150 KB logo in the settings: %zu bytes"
      " (gzip)\n",
      full_ms[2], WireBytes(full), delta_ms[100], delta_ms.back(), delta_http_ms[100],
      delta_bytes[100], delta_bytes.back(), delta_ms[100] / full_ms[2],
      static_cast<double>(delta_bytes[100]) / static_cast<double>(WireBytes(full)), delta_plain,
      delta_logo);
}

void DayReplay() {
  Server server({26000, 2000000, 0, 0});
  zc::bench::LoadPlan plan;
  plan.connections = kClients;
  plan.requests_each = 22000 / kClients;  // 1,375: every eleventh an advance
  plan.request = [](int client, long long i) {
    if (i % 11 != 10) return WeighInRequest(client, i);
    const int farmer = static_cast<int>((client * 1627 + i) % 26000) + 1;
    return zc::bench::BuildRequest(
        "POST", "/api/advance",
        "{\"farmerId\":" + std::to_string(farmer) + ",\"itemSummary\":\"1x Dairy Meal 10Kg\","
        "\"amountKES\":50}");
  };
  const auto r = zc::bench::RunLoad(server.api.Port(), plan);
  const zc::TCoopTotals t = server.db.LoadTotals();
  std::printf("Day replay (20,000 weigh-ins + 2,000 advances, 16 clients): %.2f s wall, %s\n"
              "    ledger now %d tickets, %d advances\n",
              r.seconds, zc::bench::Describe(r).c_str(), t.weighInCount, t.advanceCount);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  const bool state_only = argc > 2 && std::string(argv[2]) == "state";
  fs::create_directories(kDir);
  if (!state_only) {
    WeighInThroughput(1000, seconds);
    WeighInThroughput(2000000, seconds);
  }
  StateDocument();
  StateRefresh();
  if (!state_only) DayReplay();
  fs::remove_all(kDir);
  return 0;
}
