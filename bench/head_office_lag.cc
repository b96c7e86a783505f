// Steady-state shipping lag to the head office: centres (in-process servers with the suite, each
// with its own ledger) ship to one private PostgreSQL while clients post weigh-ins at a steady
// total rate, paced evenly across the centres. A weigh-in's lag runs from its 200 reply to the
// moment a watcher, reading PostgreSQL every 20 ms, finds its row in the head office's live
// view. Baseline in the same run: one centre posting at a tenth of the rate, the shipper's own
// lag with no other load.
//   build/bench/bench_head_office_lag [centres, default 10] [seconds, default 30]
//                                     [weigh-ins per second in total, default 50]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ledger_server.h"
#include "platform/postgres.h"
#include "support/private_postgres.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-head-office-lag").string() + "/";
constexpr int kFarmers = 20;
constexpr auto kWatchEvery = std::chrono::milliseconds(20);

struct Centre {
  std::string code;
  std::unique_ptr<zc::bench::LedgerServer> server;
  int port() const { return server->api.Port(); }
};

json PostJson(int port, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Post(path, body.dump(), "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "%s failed: %s\n", path.c_str(), res ? res->body.c_str() : "no answer");
    std::exit(1);
  }
  return json::parse(res->body);
}

json Status(int port) {
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/api/quorvi/head-office");
  return res && res->status == 200 ? json::parse(res->body)["status"] : json();
}

void WaitUntilDrained(const std::vector<Centre>& centres) {
  for (const Centre& centre : centres) {
    for (const auto until = Clock::now() + std::chrono::seconds(60);;) {
      const json status = Status(centre.port());
      if (status.is_object() && status["waiting"] == 0 && status["connected"] == true) break;
      if (Clock::now() > until) {
        std::fprintf(stderr, "%s did not drain: %s\n", centre.code.c_str(), status.dump().c_str());
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

std::vector<Centre> StartCentres(int count, const std::string& url) {
  std::vector<Centre> centres;
  for (int i = 1; i <= count; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%02d", i);
    const std::string folder = kDir + code + "/";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Centre centre{code, std::make_unique<zc::bench::LedgerServer>(folder, true)};
    for (int f = 1; f <= kFarmers; ++f) {
      std::string number = "F";
      number += std::to_string(f);
      PostJson(centre.port(), "/api/farmer", {{"farmerNo", number}, {"fullName", "Farmer"}});
    }
    PostJson(centre.port(), "/api/quorvi/head-office",
             {{"enabled", true}, {"url", url}, {"centreCode", centre.code}});
    centres.push_back(std::move(centre));
  }
  WaitUntilDrained(centres);
  return centres;
}

// When each ticket was answered, and when the watcher saw it at the head office.
struct Sightings {
  std::mutex mutex;
  std::map<std::string, Clock::time_point> answered, seen;  // by centre code + "/" + ticket no
};

void Watch(const std::string& url, const std::vector<Centre>& centres, Sightings& sightings,
           const std::atomic<bool>& stop) {
  zc::PgConnection pg(url);
  std::map<std::string, int64_t> last_id;
  while (!stop) {
    for (const Centre& centre : centres) {
      const zc::PgResult rows = pg.Query(
          "SELECT id, ticket_no FROM live_weigh_ins WHERE centre_code = $1 AND id > $2 ORDER BY id",
          {centre.code, std::to_string(last_id[centre.code])});
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(sightings.mutex);
      for (int r = 0; r < rows.Rows(); ++r) {
        sightings.seen.emplace(centre.code + "/" + rows.Text(r, 1), now);
        last_id[centre.code] = rows.Int(r, 0);
      }
    }
    std::this_thread::sleep_for(kWatchEvery);
  }
}

void Post(const Centre& centre, double per_second, Clock::time_point until, Sightings& sightings) {
  httplib::Client client("127.0.0.1", centre.port());
  client.set_keep_alive(true);
  const auto interval = std::chrono::duration<double>(1.0 / per_second);
  const Clock::time_point start = Clock::now();
  for (int n = 0;; ++n) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * n);
    if (due >= until) return;
    std::this_thread::sleep_until(due);
    const json body = {{"farmerId", 1 + n % kFarmers}, {"grossWeight", 5 + n % 40}, {"tareWeight", 0.5}};
    const auto res = client.Post("/api/weigh-in", body.dump(), "application/json");
    if (!res || res->status != 200) continue;
    const std::string ticket = json::parse(res->body).value("ticketNo", "");
    std::lock_guard<std::mutex> lock(sightings.mutex);
    sightings.answered.emplace(centre.code + "/" + ticket, Clock::now());
  }
}

struct LagFigures {
  size_t posted = 0, seen = 0;
  double p50 = 0, p99 = 0, max = 0;
};

LagFigures Measure(int centre_count, int seconds, double rate, const std::string& url) {
  std::vector<Centre> centres = StartCentres(centre_count, url);
  Sightings sightings;
  std::atomic<bool> stop = false;
  std::thread watcher([&] { Watch(url, centres, sightings, stop); });
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> posters;
  for (const Centre& centre : centres)
    posters.emplace_back([&, c = &centre] { Post(*c, rate / centre_count, until, sightings); });
  for (std::thread& poster : posters) poster.join();
  for (const auto limit = Clock::now() + std::chrono::seconds(20); Clock::now() < limit;) {
    {
      std::lock_guard<std::mutex> lock(sightings.mutex);
      if (std::all_of(sightings.answered.begin(), sightings.answered.end(),
                      [&](const auto& a) { return sightings.seen.count(a.first) > 0; }))
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  watcher.join();

  LagFigures figures;
  std::vector<double> lags;
  for (const auto& [key, answered] : sightings.answered) {
    const auto seen = sightings.seen.find(key);
    if (seen == sightings.seen.end()) continue;
    lags.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(seen->second - answered).count()));
  }
  figures.posted = sightings.answered.size();
  figures.seen = lags.size();
  std::sort(lags.begin(), lags.end());
  if (!lags.empty()) {
    figures.p50 = lags[lags.size() / 2];
    figures.p99 = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    figures.max = lags.back();
  }
  return figures;
}

void Print(const char* label, const LagFigures& f) {
  std::printf("%-34s %6zu posted, %6zu seen, lag p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms\n", label,
              f.posted, f.seen, f.p50, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int centres = argc > 1 ? std::atoi(argv[1]) : 10;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  const double rate = argc > 3 ? std::atof(argv[3]) : 50;
  zc::testing::PrivatePostgres postgres;
  postgres.CreateDatabase("baseline");
  postgres.CreateDatabase("loaded");

  const LagFigures baseline = Measure(1, seconds, rate / 10, postgres.Url("baseline"));
  const LagFigures loaded = Measure(centres, seconds, rate, postgres.Url("loaded"));
  char label[64];
  std::snprintf(label, sizeof label, "1 centre, %.0f weigh-ins/s", rate / 10);
  Print(label, baseline);
  std::snprintf(label, sizeof label, "%d centres, %.0f weigh-ins/s", centres, rate);
  Print(label, loaded);
  std::printf("p99 loaded / baseline: %.2f (watcher reads every %lld ms)\n",
              baseline.p99 > 0 ? loaded.p99 / baseline.p99 : 0.0,
              static_cast<long long>(kWatchEvery.count()));
  fs::remove_all(kDir);
  return loaded.seen == loaded.posted ? 0 : 1;
}
