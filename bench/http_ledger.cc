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
//   build/bench/bench_http_ledger binaries <executable A> <executable B> [seconds] [rounds]
// compares two builds of the server as processes instead: the weigh-in load at 1,000 tickets
// against each in turn (the order alternating between rounds, default 5 rounds of 4 s), with the
// time from start to listening and from SIGTERM to exit.
//   build/bench/bench_http_ledger suite [seconds] [rounds]
// the weigh-in load in process with and without the suite layer's hook in front, alternating.
//   build/bench/bench_http_ledger staff [seconds] [rounds]
// the weigh-in load with staff access on (a signed-in cashier's token) and off, alternating;
// sign-in latency with the slow PIN hash; 16 parallel PIN guessers against the throttle.
//   build/bench/bench_http_ledger receipts [seconds] [rounds]
// the weigh-in load with SMS receipts on (sent by MSpace through the provider stand-in) and off,
// alternating; then 1,000 queued receipts drained through the stand-in.
//   build/bench/bench_http_ledger backup [seconds] [rounds]
// on the 2,000,000-ticket ledger: weigh-ins at a busy scale's pace while a backup run-now is under
// way against without, alternating; then the restore of that archive, its wall time and how long
// a clerk's postings wait while it holds the books.
//   build/bench/bench_http_ledger shutdown [executable] [rounds]
// SIGTERM to exit, idle and while an outbound call waits on a vendor that never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <nlohmann/json.hpp>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "api/state_snapshot.h"
#include "bare_posting.h"
#include "http_load.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"
#include "ledger_server.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/staff/pin_hash.h"
#include "suite/staff/staff_store.h"
#include "support/standin_process.h"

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

void SwitchReceiptsOn(zc::TCoopDB& db);

// A server over a fresh copy of the generated ledger, with or without the suite layer in front,
// and with SMS receipts on or off. On, they go through the suite's SMS provider, or through
// `send` when it is given.
struct Server : zc::bench::LedgerServer {
  explicit Server(const LedgerSize& size, bool with_suite = false, bool receipts = false,
                  zc::ReceiptSendFunction send = nullptr)
      : LedgerServer((zc::bench::CopyOfGeneratedLedger(kDir + "data/zarvo_coop.sqlite3", size), kDir),
                     with_suite, [&](zc::TCoopDB& ledger, zc::TCoopApiThread& server) {
                       if (receipts) SwitchReceiptsOn(ledger);
                       if (send) server.SetReceiptSender(std::move(send), nullptr);
                     }) {}
};

void SwitchReceiptsOn(zc::TCoopDB& db) {
  zc::TCoopSettings settings = db.LoadSettings();
  settings.sms_receipts = true;
  std::string error;
  if (!db.SaveSettings(settings, error)) throw std::runtime_error(error);
}

std::string WeighInRequestBody(long long n) {
  const int farmer = static_cast<int>(n % 26000) + 1;
  return "{\"farmerId\":" + std::to_string(farmer) + ",\"grossWeight\":25.4,\"tareWeight\":2.2}";
}

std::string WeighInRequest(int client, long long i) {
  return zc::bench::BuildRequest("POST", "/api/weigh-in", WeighInRequestBody(client * 1627 + i));
}

// The weigh-in load from 16 keep-alive clients for that long.
zc::bench::LoadResult WeighInLoad(int port, double seconds,
                                  std::function<std::string(int, long long)> request = WeighInRequest) {
  zc::bench::LoadPlan plan;
  plan.connections = kClients;
  plan.seconds = seconds;
  plan.request = std::move(request);
  return zc::bench::RunLoad(port, plan);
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
  const auto r = WeighInLoad(port, seconds);
  server.stop();
  listener.join();
  return r.RequestsPerSecond();
}

void WeighInThroughput(int64_t tickets, double seconds) {
  const LedgerSize size{26000, tickets, 0, 0};
  const double bare = BarePostingsPerSecond(size, seconds);
  const double minimal = MinimalServerPostsPerSecond(size, seconds);
  Server server(size);
  const auto r = WeighInLoad(server.api.Port(), seconds);
  // The log file keeps the length it once reached until it is truncated at close.
  const double wal_mib = static_cast<double>(fs::file_size(server.db.path() + "-wal")) / (1 << 20);
  std::printf("Weigh-in POST at %8lld tickets: %s\n    bare posting %.0f/s, ratio %.2f;"
              " minimal HTTP server with the bare posting %.0f/s, ratio %.2f;"
              " write-ahead log grew to %.1f MiB\n",
              static_cast<long long>(tickets), zc::bench::Describe(r).c_str(), bare,
              r.RequestsPerSecond() / bare, minimal, r.RequestsPerSecond() / minimal, wal_mib);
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

// One build of the server as a process on its own folder and a fresh copy of the ledger.
class ServerBinary {
 public:
  ServerBinary(const std::string& exe, const std::string& dir, const LedgerSize& size) {
    fs::remove_all(dir);
    fs::create_directories(dir + "data");
    fs::copy_file(exe, dir + "zarvo-coop");
    zc::bench::CopyOfGeneratedLedger(dir + "data/zarvo_coop.sqlite3", size);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string path = dir + "zarvo-coop", headless = "--headless";
    char* argv[] = {path.data(), headless.data(), nullptr};
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    const std::string banner = ReadLine(out[0]);
    start_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ::close(out[0]);
    const size_t colon = banner.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(banner.c_str() + colon + 1);
    if (port_ <= 0) throw std::runtime_error("no listening banner from " + path);
  }
  ~ServerBinary() {
    if (pid_ > 0) Stop();
  }

  int port() const { return port_; }
  double start_ms() const { return start_ms_; }
  // Milliseconds from SIGTERM to the process's exit.
  double Stop() {
    const auto t0 = Clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

 private:
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  double start_ms_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int CompareBinaries(const std::string& exe_a, const std::string& exe_b, double seconds,
                    int rounds) {
  const LedgerSize size{26000, 1000, 0, 0};
  struct Figures {
    std::vector<double> rps, p50, p99, start_ms, stop_ms;
  } figures[2];
  const std::string exes[2] = {exe_a, exe_b};
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int which = (round % 2 == 0) ? k : 1 - k;
      ServerBinary server(exes[which], kDir + "binary/", size);
      const auto r = WeighInLoad(server.port(), seconds);
      if (r.errors > 0 || r.non_2xx > 0) std::printf("  %s: %s\n", exes[which].c_str(),
                                                     zc::bench::Describe(r).c_str());
      Figures& f = figures[which];
      f.rps.push_back(r.RequestsPerSecond());
      f.p50.push_back(r.p50_ms);
      f.p99.push_back(r.p99_ms);
      f.start_ms.push_back(server.start_ms());
      f.stop_ms.push_back(server.Stop());
    }
  }
  for (int which = 0; which < 2; ++which) {
    const Figures& f = figures[which];
    std::printf("%c %s\n    weigh-in POST at 1,000 tickets, 16 clients: %.0f/s (runs %.0f to %.0f),"
                " p50 %.2f ms, p99 %.2f ms (medians of %d runs of %.0f s)\n"
                "    start to listening %.1f ms, SIGTERM to exit %.1f ms (medians)\n",
                which == 0 ? 'A' : 'B', exes[which].c_str(), Median(f.rps),
                *std::min_element(f.rps.begin(), f.rps.end()),
                *std::max_element(f.rps.begin(), f.rps.end()), Median(f.p50),
                Median(f.p99), rounds, seconds, Median(f.start_ms), Median(f.stop_ms));
  }
  std::printf("B/A throughput %.3f; p99 B-A %+.2f ms; start B-A %+.1f ms\n",
              Median(figures[1].rps) / Median(figures[0].rps),
              Median(figures[1].p99) - Median(figures[0].p99),
              Median(figures[1].start_ms) - Median(figures[0].start_ms));
  return 0;
}

// Two setups of the same build under the weigh-in load at 1,000 tickets, `rounds` runs each,
// alternating which goes first; prints the medians of each and the second against the first.
// run(false) and run(true) start the first and the second setup and load them.
struct Setup {
  const char* label;  // as printed, padded to line up
  const char* name;   // in the comparison line
};
void CompareAlternating(const Setup (&setups)[2], double seconds, int rounds,
                        const std::function<zc::bench::LoadResult(bool)>& run) {
  std::vector<double> rps[2], p50[2], p99[2];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool second = (round % 2 == 0) ? k == 1 : k == 0;
      const zc::bench::LoadResult r = run(second);
      rps[second].push_back(r.RequestsPerSecond());
      p50[second].push_back(r.p50_ms);
      p99[second].push_back(r.p99_ms);
    }
  }
  for (int which = 0; which < 2; ++which)
    std::printf("%s: weigh-in POST at 1,000 tickets, 16 clients: %.0f/s (runs %.0f to %.0f), p50 %.2f ms,"
                " p99 %.2f ms (medians of %d runs of %.0f s)\n",
                setups[which].label, Median(rps[which]),
                *std::min_element(rps[which].begin(), rps[which].end()),
                *std::max_element(rps[which].begin(), rps[which].end()), Median(p50[which]),
                Median(p99[which]), rounds, seconds);
  std::printf("%s/%s throughput %.3f, p50 %.3f, p99 %.3f; p99 %s-%s %+.2f ms\n", setups[1].name,
              setups[0].name, Median(rps[1]) / Median(rps[0]), Median(p50[1]) / Median(p50[0]),
              Median(p99[1]) / Median(p99[0]), setups[1].name, setups[0].name,
              Median(p99[1]) - Median(p99[0]));
}

// The weigh-in load against the same build with and without the suite layer in front of the
// ledger (its hook runs for every request), alternating between rounds.
int CompareSuiteHook(double seconds, int rounds) {
  CompareAlternating({{"without the suite hook", "without"}, {"with the suite hook   ", "with"}}, seconds,
                     rounds, [seconds](bool with_suite) {
                       Server server({26000, 1000, 0, 0}, with_suite);
                       return WeighInLoad(server.api.Port(), seconds);
                     });
  return 0;
}

// Receipts go out as the co-op's configured provider sends them: MSpace (its JSON form), here
// the provider stand-in over loopback, a new connection each, answering that it accepted the
// recipient.
void SendReceiptsThroughProviderStandin(const zc::testing::ProviderStandinProcess& standin) {
  setenv("QUORVI_MSPACE_URL", (standin.HttpBaseUrl() + "/smsapi/v2/sendtext").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (kDir + "config").c_str(), 1);
  zc::SaveStore(kDir + "data/quorvi_integrations.json",
                zc::StoreJson{{"mspaceApiKey", "bench-key"}, {"mspaceUsername", "coop"}, {"mspaceSenderId", "ZARVO"}});
}

// Weigh-ins with SMS receipts on against off, alternating, each receipt sent through MSpace to the
// provider stand-in
// by the sender thread while the load runs (the sending shares the machine with the server):
// first at a busy scale's pace (16 clients, each posting 20 ms after its last reply: latency),
// then back to back (the ledger lock saturated: throughput), both also with a send that returns
// at once (what the outbox alone costs the ledger). Then the outbox draining 1,000 receipts
// queued while no sender ran.
int CompareReceipts(double seconds, int rounds) {
  zc::testing::ProviderStandinProcess standin;
  SendReceiptsThroughProviderStandin(standin);
  std::atomic<long> sent{0};
  const auto instant = [&sent](const std::string&, const std::string&) {
    ++sent;
    return zc::ReceiptSendResult{true, ""};
  };
  const auto paced = [](int client, long long i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not timed
    return WeighInRequest(client, i);
  };
  for (const bool saturated : {false, true})
  for (const bool through_standin : {true, false}) {
    std::printf("%s, receipts sent %s:\n", saturated ? "Back to back" : "Paced (20 ms between a reply and the next post)",
                through_standin ? "through the stand-in" : "by a function that returns at once");
    CompareAlternating({{"SMS receipts off", "off"}, {"SMS receipts on ", "on"}}, seconds, rounds,
                       [&](bool on) {
                         standin.Reset();
                         sent = 0;
                         zc::ReceiptSendFunction send;
                         if (on && !through_standin) send = instant;
                         const auto r = [&] {
                           Server server({26000, 1000, 0, 0}, true, on, std::move(send));
                           return saturated ? WeighInLoad(server.api.Port(), seconds)
                                            : WeighInLoad(server.api.Port(), seconds, paced);
                         }();
                         if (r.non_2xx > 0 || r.errors > 0) std::printf("  (%s)\n", zc::bench::Describe(r).c_str());
                         if (through_standin) sent = static_cast<long>(standin.Requests().size());
                         if (on) std::printf("  on: %lld weigh-ins, %ld receipts sent during the run\n", r.requests, sent.load());
                         return r;
                       });
  }

  zc::bench::CopyOfGeneratedLedger(kDir + "data/zarvo_coop.sqlite3", {26000, 1000, 0, 0});
  zc::TCoopDB db(kDir + "data/zarvo_coop.sqlite3");
  SwitchReceiptsOn(db);
  std::string error;
  zc::TWeighInRecord record;
  for (int i = 0; i < 1000; ++i)
    db.RecordWeighIn({.farmer_id = i % 26000 + 1, .gross_weight = 25.4, .tare_weight = 2.2}, record, error);
  standin.Reset();
  zc::TCoopApiThread api(db, kDir, 19016, true);
  const auto t0 = Clock::now();
  api.Start();
  while (standin.Requests().size() < 1000 && Millis(t0) < 120000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double drain_ms = Millis(t0);
  api.StopServer();
  api.Join();
  const long long marked =
      db.OpenQuery("SELECT COUNT(*) AS n FROM sms_receipts WHERE state = 'sent';").Int("n");
  std::printf("Outbox drain: 1,000 receipts sent through the stand-in in %.0f ms (%.0f/s); %lld marked sent"
              " at shutdown; %zu requests at the stand-in\n",
              drain_ms, 1000.0 / (drain_ms / 1000.0), marked, standin.Requests().size());
  return 0;
}

// The staff store for the staff benchmark: access on or off, the cashier's PIN 3333 and the
// administrator's 1111 (in the earlier hash form, upgraded at the first sign-in).
void WriteStaffStore(bool enabled) {
  zc::StoreJson store = zc::DefaultStaffStore();
  store["enabled"] = enabled;
  store["users"][0]["pinHash"] = zc::LegacyStaffPinHash("zarvo-coop", "usr-admin", "1111");
  zc::StoreJson cashier = zc::StoreJson::object();
  cashier["id"] = "usr-cashier";
  cashier["username"] = "cashier";
  cashier["roleId"] = "cashier";
  cashier["pinHash"] = zc::LegacyStaffPinHash("zarvo-coop", "usr-cashier", "3333");
  store["users"].push_back(cashier);
  zc::SaveStore(kDir + "data/quorvi_rbac.json", store);
}

// One sign-in's status and time in milliseconds.
std::pair<int, double> SignIn(int port, const std::string& user, const std::string& pin, std::string* token = nullptr) {
  httplib::Client client("127.0.0.1", port);
  const auto t0 = Clock::now();
  const auto r = client.Post("/api/quorvi/rbac/login", "{\"userId\":\"" + user + "\",\"pin\":\"" + pin + "\"}",
                             "application/json");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (r && token) *token = nlohmann::json::parse(r->body).value("token", "");
  return {r ? r->status : 0, ms};
}

// The suite hook's time (the gate, for a ledger route) per weigh-in request carrying a signed-in
// cashier's token, in microseconds: the median of 9 runs of 20,000 calls.
double SuiteHookMicroseconds(bool on) {
  fs::create_directories(kDir + "data");
  WriteStaffStore(on);
  zc::TQuorviManager suite("zarvo-coop", "ZarvoCoop", kDir, 19016);
  zc::ApiRequest login;
  login.method = "POST";
  login.path = "/api/quorvi/rbac/login";
  login.body = R"({"userId":"cashier","pin":"3333"})";
  login.client_address = "127.0.0.1";
  const std::string token = nlohmann::json::parse(suite.HandleSuiteRequest(login)->body).value("token", "");
  std::vector<zc::ApiRequest> requests(20000);
  for (size_t i = 0; i < requests.size(); ++i) {
    zc::ApiRequest& request = requests[i];
    request.method = "POST";
    request.path = "/api/weigh-in";
    request.body = WeighInRequestBody(static_cast<long long>(i));
    request.body.insert(1, "\"_qrvToken\":\"" + token + "\",");
    request.client_address = "127.0.0.1";
    request.JsonBody();  // the route parses the body anyway; the hook shares that parse
  }
  std::vector<double> runs;
  for (int run = 0; run < 9; ++run) {
    const auto t0 = Clock::now();
    for (zc::ApiRequest& request : requests)
      if (suite.HandleSuiteRequest(request)) throw std::runtime_error("the gate refused a signed-in cashier");
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / requests.size());
  }
  return Median(runs);
}

// Staff access on (every weigh-in carries a signed-in cashier's token through the gate) against
// off, on the same build, alternating between rounds; then sign-in with the slow PIN hash, and
// 16 clients guessing the administrator's PIN at once.
int CompareStaffAccess(double seconds, int rounds) {
  const LedgerSize size{26000, 1000, 0, 0};
  CompareAlternating({{"staff access off        ", "off"}, {"staff access on, cashier", "on"}}, seconds,
                     rounds, [&](bool on) {
                       fs::create_directories(kDir + "data");
                       WriteStaffStore(on);
                       Server server(size, true);
                       std::string token;
                       SignIn(server.api.Port(), "cashier", "3333", &token);
                       const auto r = WeighInLoad(server.api.Port(), seconds, [&token](int client, long long i) {
                         std::string body = WeighInRequestBody(client * 1627 + i);
                         body.insert(1, "\"_qrvToken\":\"" + token + "\",");
                         return zc::bench::BuildRequest("POST", "/api/weigh-in", body);
                       });
                       if (r.non_2xx > 0) std::printf("  (%lld replies were not 2xx)\n", r.non_2xx);
                       return r;
                     });

  std::printf("the suite hook's own time per weigh-in request, in process: access off %.2f us, on %.2f us\n",
              SuiteHookMicroseconds(false), SuiteHookMicroseconds(true));

  WriteStaffStore(true);
  Server server(size, true);
  const int port = server.api.Port();
  std::vector<double> slow, wrong;
  for (int i = 0; i < 21; ++i) {
    slow.push_back(SignIn(port, "cashier", "3333").second);
    if (i < 4) wrong.push_back(SignIn(port, "cashier", "0000").second);
  }
  slow.erase(slow.begin());  // the first upgrades the earlier hash
  std::printf("sign-in with the slow hash: p50 %.1f ms (20 right PINs); wrong PIN p50 %.1f ms (4)\n",
              Median(slow), Median(wrong));

  std::atomic<int> wrong_replies{0}, locked_replies{0}, other{0};
  std::vector<std::thread> guessers;
  const auto t0 = Clock::now();
  for (int g = 0; g < 16; ++g) {
    guessers.emplace_back([&, g] {
      for (int i = 0; std::chrono::duration<double>(Clock::now() - t0).count() < seconds; ++i) {
        char pin[8];
        std::snprintf(pin, sizeof pin, "%04d", (g * 617 + i) % 10000 == 1111 ? 0 : (g * 617 + i) % 10000);
        const int status = SignIn(port, "admin", pin).first;
        (status == 401 ? wrong_replies : status == 429 ? locked_replies : other)++;
      }
    });
  }
  for (std::thread& t : guessers) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  // Five free guesses, then one guess per lock-out of 30 s doubling to 15 minutes.
  double all_pins = 0;
  int lock = 30;
  for (int guesses = 5; guesses < 10000; ++guesses) {
    all_pins += lock;
    lock = std::min(lock * 2, 900);
  }
  std::printf("16 guessers for %.1f s from one address: %d PINs checked (401), %d refused unchecked (429), %d other;"
              " all 10,000 PINs from one address take %.0f days\n",
              elapsed, wrong_replies.load(), locked_replies.load(), other.load(), all_pins / 86400);
  return 0;
}

// SIGTERM to exit of one build, idle and while a support ticket waits on a vendor that accepts
// the connection and never answers.
int CompareShutdown(const std::string& exe, int rounds) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(silent, 64) != 0 ||
      ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("no silent listener");
  setenv("QUORVI_API_BASE", ("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
  const LedgerSize size{26000, 1000, 0, 0};
  std::vector<double> idle, stalled;
  for (int round = 0; round < rounds; ++round) {
    {
      ServerBinary server(exe, kDir + "binary/", size);
      idle.push_back(server.Stop());
    }
    ServerBinary server(exe, kDir + "binary/", size);
    std::thread ticket([port = server.port()] {
      httplib::Client client("127.0.0.1", port);
      client.Post("/api/quorvi/support-ticket", R"({"name":"A","phone":"0700","message":"m"})",
                  "application/json");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stalled.push_back(server.Stop());
    ticket.join();
  }
  ::close(silent);
  std::printf("%s\n    SIGTERM to exit: idle %.1f ms, with a stalled vendor call %.1f ms (medians of %d;"
              " slowest %.1f ms)\n",
              exe.c_str(), Median(idle), Median(stalled), rounds,
              *std::max_element(stalled.begin(), stalled.end()));
  return 0;
}

// 16 clients, each posting 20 ms after its last reply: the latency a clerk sees at a busy scale.
zc::bench::LoadResult PacedWeighInLoad(int port, double seconds) {
  return WeighInLoad(port, seconds, [](int client, long long i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not timed
    return WeighInRequest(client, i);
  });
}

std::thread PostInBackground(int port, const std::string& path, const std::string& body, int* status,
                             double* millis) {
  return std::thread([=] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    const auto t0 = Clock::now();
    const auto r = client.Post(path, body, "application/json");
    *millis = Millis(t0);
    *status = r ? r->status : 0;
  });
}

int CompareBackup(double seconds, int rounds) {
  setenv("XDG_CONFIG_HOME", (kDir + "config").c_str(), 1);
  const LedgerSize size{26000, 2000000, 0, 0};
  const std::string run_now = R"({"passphrase":"bench-pass"})";
  std::vector<double> p50[2], p99[2], backup_s;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool backing_up = (round % 2 == 0) ? k == 1 : k == 0;
      fs::remove_all(kDir + "backups");
      Server server(size, true);
      int status = 0;
      double millis = 0;
      std::thread backup;
      if (backing_up) backup = PostInBackground(server.api.Port(), "/api/quorvi/backup/run-now", run_now, &status, &millis);
      const zc::bench::LoadResult r = PacedWeighInLoad(server.api.Port(), seconds);
      if (backup.joinable()) backup.join();
      if (r.non_2xx > 0 || r.errors > 0 || (backing_up && status != 200))
        std::printf("  (%s; run-now %d)\n", zc::bench::Describe(r).c_str(), status);
      if (backing_up && millis < seconds * 1000) std::printf("  (the backup ended before the load: %.1f s)\n", millis / 1000);
      if (backing_up) backup_s.push_back(millis / 1000);
      p50[backing_up].push_back(r.p50_ms);
      p99[backing_up].push_back(r.p99_ms);
    }
  }
  for (const bool backing_up : {false, true})
    std::printf("%s: paced weigh-ins at 2,000,000 tickets, 16 clients: p50 %.2f ms, p99 %.2f ms"
                " (medians of %d runs of %.0f s)\n",
                backing_up ? "backup running" : "no backup     ", Median(p50[backing_up]), Median(p99[backing_up]),
                rounds, seconds);
  std::printf("backup/none p99 %.3f (goal 1.2); run-now under load %.1f s (median)\n",
              Median(p99[1]) / Median(p99[0]), Median(backup_s));

  // The restore of the last archive while one clerk keeps posting: each posting's wait.
  Server server(size, true);
  std::string archive;
  for (const auto& entry : fs::directory_iterator(kDir + "backups")) archive = entry.path().string();
  if (archive.empty()) return 1;
  std::atomic<bool> restoring{true};
  std::vector<double> waits;
  std::thread clerk([&] {
    httplib::Client client("127.0.0.1", server.api.Port());
    client.set_read_timeout(600, 0);
    for (long long i = 0; restoring; ++i) {
      const auto t0 = Clock::now();
      client.Post("/api/weigh-in", WeighInRequestBody(i), "application/json");
      waits.push_back(Millis(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int status = 0;
  double restore_ms = 0;
  std::thread restore = PostInBackground(server.api.Port(), "/api/quorvi/backup/restore",
                                         nlohmann::json{{"passphrase", "bench-pass"}, {"filePath", archive}}.dump(),
                                         &status, &restore_ms);
  restore.join();
  restoring = false;
  clerk.join();
  std::sort(waits.begin(), waits.end());
  std::printf("restore of the %.1f MB archive: status %d, %.1f s; a clerk's %zu weigh-ins meanwhile:"
              " median %.1f ms, longest wait %.1f s\n",
              static_cast<double>(fs::file_size(archive)) / 1e6, status, restore_ms / 1000, waits.size(),
              waits.empty() ? 0 : waits[waits.size() / 2], waits.empty() ? 0 : waits.back() / 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "backup") {
    fs::create_directories(kDir);
    const int rc = CompareBackup(argc > 2 ? std::atof(argv[2]) : 10.0, argc > 3 ? std::atoi(argv[3]) : 3);
    fs::remove_all(kDir);
    return rc;
  }
  if (argc > 1 && std::string(argv[1]) == "staff") {
    fs::create_directories(kDir);
    const int rc = CompareStaffAccess(argc > 2 ? std::atof(argv[2]) : 4.0, argc > 3 ? std::atoi(argv[3]) : 6);
    fs::remove_all(kDir);
    return rc;
  }
  if (argc > 1 && std::string(argv[1]) == "receipts") {
    fs::create_directories(kDir);
    const int rc = CompareReceipts(argc > 2 ? std::atof(argv[2]) : 4.0, argc > 3 ? std::atoi(argv[3]) : 6);
    fs::remove_all(kDir);
    return rc;
  }
  if (argc > 1 && (std::string(argv[1]) == "suite" || std::string(argv[1]) == "shutdown")) {
    fs::create_directories(kDir);
    const int rc = std::string(argv[1]) == "suite"
                       ? CompareSuiteHook(argc > 2 ? std::atof(argv[2]) : 4.0, argc > 3 ? std::atoi(argv[3]) : 6)
                       : CompareShutdown(argc > 2 ? argv[2] : "build/zarvo-coop", argc > 3 ? std::atoi(argv[3]) : 7);
    fs::remove_all(kDir);
    return rc;
  }
  if (argc > 3 && std::string(argv[1]) == "binaries") {
    fs::create_directories(kDir);
    const int rc = CompareBinaries(argv[2], argv[3], argc > 4 ? std::atof(argv[4]) : 4.0,
                                   argc > 5 ? std::atoi(argv[5]) : 5);
    fs::remove_all(kDir);
    return rc;
  }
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
