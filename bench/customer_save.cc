// A customer save through the suite's dispatcher (read the list, build the new one, write it,
// reply with it) on lists of 100 and 10,000 customers, against the store's own read and write
// of the same file in the same run (the floor of any save that keeps the list in one file).
// Medians and p95 of the runs.
//   build/bench/bench_customer_save [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50;
  double p95;
};

// Passes the run's index to step, so that a step can vary its input between runs. runs must be at
// least 1.
Figures Measure(int runs, const std::function<void(int)>& step) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    step(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 50 runs these are ms[25] and ms[47], as 50 * 95 / 100 rounds down from 47.5.
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Builds the same list for the same count, with ids that differ by index.
zc::StoreJson Customers(int count) {
  zc::StoreJson list = zc::StoreJson::array();
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    char id[32];
    // The index is padded to nine digits, so 42 gives CUST-20260101000000042: 22 characters and
    // the terminator, well inside the 32 bytes.
    std::snprintf(id, sizeof id, "CUST-20260101%09d", i);
    list.push_back({{"id", id},
                    {"name", "Customer Wanjiku Kamau " + n},
                    {"phone", "+2547" + std::to_string(10000000 + i)},
                    {"email", "customer" + n + "@example.co.ke"},
                    {"kraPin", "A00" + n + "Z"},
                    {"address", "P.O. Box " + n + ", Limuru"},
                    {"nfcTag", "04A1B2C3D4" + n},
                    {"notes", "Collects at the Kamirithu shed on Mondays"},
                    {"updatedAt", "2026-01-01 08:00:00"}});
  }
  return list;
}

// Measures one list size in a directory wiped before and after, so the two sizes don't share a
// store.
void Run(int count, int runs) {
  namespace fs = std::filesystem;
  const std::string dir = (fs::temp_directory_path() / "zarvo-bench-customers").string() + "/";
  fs::remove_all(dir);
  {
    // Scoped so that the suite is gone before the directory is removed.
    zc::TQuorviManager suite("zarvo-coop", "ZarvoCoop", dir, 19016);
    const std::string path = suite.StorePath(zc::kCustomersStore);
    const zc::StoreJson list = Customers(count);
    // The file must exist before the first timed read.
    zc::SaveStore(path, list);
    // The bare read and write are timed before any customer is posted, so both work on exactly the
    // generated list.
    const Figures read = Measure(runs, [&](int) { zc::ReadStore(path, zc::StoreJson::array()); });
    const Figures write = Measure(runs, [&](int) { zc::SaveStore(path, list); });
    size_t bytes = 0;
    // Building and serializing the request falls inside the timed step, so the save figure
    // includes that small cost.
    const Figures save = Measure(runs, [&](int i) {
      zc::ApiRequest request;
      request.method = "POST";
      request.path = "/api/quorvi/customers";
      request.client_address = "127.0.0.1";
      // The name changes with each run, while the phone, PIN and tag stay the same. The PIN and
      // tag are sent in lower case.
      request.body = zc::StoreJson{{"name", "Walk-in " + std::to_string(i)}, {"phone", "0712000000"},
                                   {"kraPin", "p051234567q"}, {"nfcTag", "04aa"}}
                         .dump();
      const std::optional<zc::ApiReply> reply = suite.HandleSuiteRequest(request);
      // Stops the benchmark on a refused save, which would otherwise be counted as a quick one.
      if (!reply || reply->status != 200) std::abort();
      bytes = reply->body.size();
    });
    // The file size is taken after the posts, and the reply size is that of the last one. The
    // ratio uses medians: a save of 30 ms against a 10 ms read and a 15 ms write prints 1.20.
    std::printf("%6d customers (%7zu bytes on disk, %7zu reply bytes): save p50 %6.2f ms p95 %6.2f ms | "
                "read %6.2f ms + write %6.2f ms (p50) | save / (read + write) %.2f\n",
                count, static_cast<size_t>(fs::file_size(path)), bytes, save.p50, save.p95, read.p50,
                write.p50, save.p50 / (read.p50 + write.p50));
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number, zero and negative values all end up as 1 run, which keeps Measure's
  // indexing valid.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  Run(100, runs);
  Run(10000, runs);
  return 0;
}
