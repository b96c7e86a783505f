// The app information document through the suite's dispatcher with full stores: 500 support
// tickets, a full SMS log (50) and alert list (25), a business profile, and integration settings
// with every credential sealed (so each reply opens them all). Against, in the same run, the
// cheapest suite route (the phones' ping) and the read of the tickets file alone.
//   build/bench/bench_app_info [runs]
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
#include "suite/messaging/integrations.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both values are in milliseconds, as Measure fills them.
struct Figures {
  double p50;
  double p95;
};

// Times step in a loop and picks the figures out of the sorted samples. runs must be at least 1,
// because with no samples there is no element to index; main clamps it.
Figures Measure(int runs, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    step();
    // The duration is worked out before push_back stores it, so growth of the vector is not part
    // of the sample.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 200 runs these are ms[100] and ms[190] (200 * 95 / 100); with a single run both are
  // ms[0].
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Calls entry with "0", "1" and so on up to count - 1, as text. Starting from array() means a
// count of zero still gives an empty array and not null.
zc::StoreJson Repeated(int count, const std::function<zc::StoreJson(const std::string&)>& entry) {
  zc::StoreJson list = zc::StoreJson::array();
  for (int i = 0; i < count; ++i) list.push_back(entry(std::to_string(i)));
  return list;
}

// Has to run before the first measurement, since the timed replies are built from what it leaves
// in the stores.
void FillStores(zc::TQuorviManager& suite) {
  // The number is appended without padding, so the references run from TCK-LOCAL-08000 to
  // TCK-LOCAL-0800499. The message texts alone come to 500 * 400 = 200,000 bytes.
  zc::SaveStore(suite.StorePath(zc::kTicketsStore), Repeated(500, [](const std::string& n) {
    return zc::StoreJson{{"ticketRef", "TCK-LOCAL-0800" + n}, {"createdAt", "2026-12-01 08:00:00"},
                         {"name", "Grace Njeri " + n}, {"email", "grace" + n + "@example.co.ke"},
                         {"phone", "+254712" + n}, {"subject", "Payout voucher did not print"},
                         {"message", std::string(400, 'm')}, {"synced", false}};
  }));
  zc::SaveStore(suite.StorePath(zc::kSmsLogStore), Repeated(50, [](const std::string& n) {
    return zc::StoreJson{{"createdAt", "2026-12-01 08:00:00"}, {"channel", "MSpace Bulk SMS v2"},
                         {"recipients", 120}, {"status", "Sent (111)"}, {"summary", n + "/120 message(s) accepted"}};
  }));
  zc::SaveStore(suite.StorePath(zc::kNotificationsStore), Repeated(25, [](const std::string& n) {
    return zc::StoreJson{{"createdAt", "2026-12-01 08:00:00"}, {"title", "Backup " + n},
                         {"body", "Backup finished and copied to the shared folder."}, {"kind", "info"}};
  }));
  zc::SaveStore(suite.StorePath(zc::kBusinessStore),
                zc::StoreJson{{"businessName", "Kiambu Dairy Farmers Co-operative Society"}, {"kraPin", "P051234567Q"},
                              {"phone", "+254712345678"}, {"address", "P.O. Box 12, Kiambu"}});
  // Held to the end of the function, so that loading, changing and saving the settings happen
  // under one hold of the lock.
  zc::MutexLock lock(suite.Lock());
  zc::StoreJson settings = zc::LoadIntegrations(suite);
  for (const char* secret : {"paystackSecretKey", "paypalClientSecret", "mspaceApiKey", "syncPasskey"})
    settings[secret] = "secret-value-0123456789";
  // In these three the credential sits inside a nested object beside a plain field, unlike the
  // top-level ones above. The assignment replaces the whole loaded object instead of merging into
  // it.
  settings["smsProviderConfig"] = {{"username", "coop"}, {"apiKey", "at-key-0123456789"}};
  settings["emailProviderConfig"] = {{"fromEmail", "office@coop.example"}, {"apiKey", "re_0123456789"}};
  settings["waProviderConfig"] = {{"phoneNumberId", "1234567890"}, {"accessToken", "EAAG0123456789"}};
  zc::SaveIntegrations(suite, settings);
}

// Calls the dispatcher directly, with no socket or HTTP parsing in the timing, and returns the
// body's length.
size_t Get(zc::TQuorviManager& suite, const char* path) {
  zc::ApiRequest request;
  request.method = "GET";
  request.path = path;
  request.client_address = "127.0.0.1";
  const std::optional<zc::ApiReply> reply = suite.HandleSuiteRequest(request);
  // A missing or failed reply ends the run, so that a quick error can't pass for a fast route. The
  // empty case is tested first because status can't be read without a reply.
  if (!reply || reply->status != 200) std::abort();
  return reply->body.size();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // atoi gives 0 for text that is no number, so "abc" becomes 1 run; no argument gives 200.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The closing slash matters: names such as "config" are appended directly to this string.
  const std::string dir = (fs::temp_directory_path() / "zarvo-bench-info").string() + "/";
  fs::remove_all(dir);
  // Set before the suite exists, so that a lookup of this variable during its construction or
  // later finds the bench directory.
  setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
  {
    // The inner scope destroys the suite before its directory is removed below.
    zc::TQuorviManager suite("zarvo-coop", "ZarvoCoop", dir, 19016);
    FillStores(suite);
    size_t bytes = 0;
    const Figures info = Measure(runs, [&] { bytes = Get(suite, "/api/quorvi/info"); });
    const Figures ping = Measure(runs, [&] { Get(suite, "/api/quorvi/sync/ping"); });
    const std::string tickets = suite.StorePath(zc::kTicketsStore);
    const Figures read = Measure(runs, [&] { zc::ReadStore(tickets, zc::StoreJson::array()); });
    std::printf("info (%zu reply bytes): p50 %.2f ms p95 %.2f ms | ping p50 %.3f ms p95 %.3f ms | "
                "tickets file read p50 %.2f ms | info / tickets read (p50) %.2f\n",
                bytes, info.p50, info.p95, ping.p50, ping.p95, read.p50, info.p50 / read.p50);
  }
  fs::remove_all(dir);
  return 0;
}
