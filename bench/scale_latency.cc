// From a stable frame on the scale's serial line to the reading being served over HTTP. A
// pseudo-terminal scale sends a new stable weight at irregular intervals; three clients on
// keep-alive connections see it:
//   follow:  the page's way, GET /api/scale?after=<sequence>, each answer waiting for the next
//            change;
//   poll:    a GET every 150 ms, the simple alternative;
//   floor:   one plain GET /api/scale round trip right after the frame (no waiting at all), the
//            cost of the HTTP exchange itself, measured in the same run.
// The browser's own fetch and paint come on top of these figures.
//   build/bench/bench_scale_latency [frames]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/api_thread.h"
#include "ledger/coop_db.h"
#include "ledger_server.h"
#include "support/pty_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Sent {
  int64_t hundredths;
  Clock::time_point at;
};

// The moment each client first saw each weight, by the weight's position in `sent`.
class Sightings {
 public:
  explicit Sightings(size_t frames) : seen_(frames) {}
  void Saw(const std::vector<Sent>& sent, int64_t hundredths, Clock::time_point at) {
    for (size_t i = 0; i < sent.size(); ++i)
      if (sent[i].hundredths == hundredths && !seen_[i]) seen_[i] = at;
  }
  std::vector<double> Latencies(const std::vector<Sent>& sent) const {
    std::vector<double> out;
    for (size_t i = 0; i < sent.size(); ++i)
      if (seen_[i]) out.push_back(Millis(*seen_[i] - sent[i].at));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::vector<std::optional<Clock::time_point>> seen_;
};

// The stable weight of an answer, in hundredths, or -1.
int64_t StableHundredths(const nlohmann::json& r) {
  if (r.value("state", "") != "stable" || !r["weight"].is_number()) return -1;
  return std::llround(r["weight"].get<double>() * 100);
}

void Print(const char* name, const std::vector<double>& ms, size_t frames) {
  if (ms.empty()) {
    std::printf("  %-7s no frame seen\n", name);
    return;
  }
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
  std::printf("  %-7s p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu/%zu frames)\n",
              name, at(0.5), at(0.9), at(0.99), ms.back(), ms.size(), frames);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  zc::testing::PtyScale scale;
  setenv("QUORVI_TEST_SERIAL_PORTS", scale.port().c_str(), 1);
  const std::string dir =
      (std::filesystem::temp_directory_path() / "zarvo-bench-scale").string() + "/";
  std::filesystem::remove_all(dir);
  auto server = std::make_unique<zc::bench::LedgerServer>(dir);
  zc::TCoopApiThread& api = server->api;
  httplib::Client control("127.0.0.1", api.Port());
  const nlohmann::json settings = {{"port", scale.port()}, {"protocol", "status_csv"}};
  control.Post("/api/scale-settings", settings.dump(), "application/json");
  for (int i = 0; i < 200; ++i) {
    auto r = control.Get("/api/scale");
    if (r && nlohmann::json::parse(r->body).value("connected", false)) break;
    std::this_thread::sleep_for(milliseconds(10));
  }

  std::vector<Sent> sent;
  sent.reserve(frames);
  std::mutex sent_mutex;
  std::atomic<bool> done{false};
  Sightings follow_seen(frames), poll_seen(frames);
  std::vector<double> floor_ms;
  const auto snapshot = [&] {
    std::lock_guard<std::mutex> lock(sent_mutex);
    return sent;
  };

  std::thread follower([&] {
    httplib::Client c("127.0.0.1", api.Port());
    int64_t sequence = 0;
    while (!done) {
      auto r = c.Get("/api/scale?after=" + std::to_string(sequence));
      const Clock::time_point at = Clock::now();
      if (!r) continue;
      const auto j = nlohmann::json::parse(r->body);
      sequence = j.value("sequence", int64_t{0});
      follow_seen.Saw(snapshot(), StableHundredths(j), at);
    }
  });
  std::thread poller([&] {
    httplib::Client c("127.0.0.1", api.Port());
    while (!done) {
      auto r = c.Get("/api/scale");
      const Clock::time_point at = Clock::now();
      if (r) poll_seen.Saw(snapshot(), StableHundredths(nlohmann::json::parse(r->body)), at);
      std::this_thread::sleep_for(milliseconds(150));
    }
  });

  std::mt19937 random(16);
  std::uniform_int_distribution<int> pause(150, 400);
  httplib::Client floor_client("127.0.0.1", api.Port());
  floor_client.Get("/api/scale");  // connects
  for (size_t i = 0; i < frames; ++i) {
    const int64_t hundredths = 1000 + static_cast<int64_t>(i) * 7;  // a new weight each time
    char frame[64];
    std::snprintf(frame, sizeof frame, "ST,GS,+%04lld.%02lldkg\r\n",
                  static_cast<long long>(hundredths / 100), static_cast<long long>(hundredths % 100));
    {
      std::lock_guard<std::mutex> lock(sent_mutex);
      sent.push_back({hundredths, Clock::now()});
    }
    scale.Send(frame);
    // The floor: a plain request after the reader has the frame, timed alone.
    std::this_thread::sleep_for(milliseconds(20));
    const Clock::time_point asked = Clock::now();
    floor_client.Get("/api/scale");
    floor_ms.push_back(Millis(Clock::now() - asked));
    std::this_thread::sleep_for(milliseconds(pause(random)));
  }
  done = true;
  scale.Send("ST,GS,+0000.00kg\r\n");  // ends the follower's wait
  follower.join();
  poller.join();
  std::sort(floor_ms.begin(), floor_ms.end());

  std::printf("Stable frame written to the scale's line -> reading served, %zu frames\n", frames);
  Print("follow", follow_seen.Latencies(sent), frames);
  Print("poll", poll_seen.Latencies(sent), frames);
  Print("floor", floor_ms, frames);
  server.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
