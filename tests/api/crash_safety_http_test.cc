// Crash safety of the real server: clients post weigh-ins, advances, payouts, paybill uploads,
// registrations and reversals at the same time while the process is killed with SIGKILL at a random moment,
// then restarted on the same folder. After every kill the ledger file, opened directly, must hold
// every posting that was answered 200, and every balance must equal what its rows add up to.
//
// The test run kills 12 times; bench/crash_soak.sh runs the same test with many more kills:
//   ZARVO_CRASH_KILLS  number of kills (default 12)
//   ZARVO_CRASH_SEED   seed of the random moments and postings (default: a fresh one, printed)
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/api_client.h"
#include "support/ledger_invariants.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::ServerProcess;

constexpr int kClients = 4;
constexpr int kFarmers = 6;
constexpr double kInitialShares = 100;
constexpr int kLongestRunMs = 300;  // a kill comes 0 to this many ms after the clients start

// "F1", "F2", ... (std::string's operator+ on a temporary trips a GCC 12 false warning).
std::string FarmerNo(int n) {
  std::string no = "F";
  no += std::to_string(n);
  return no;
}

// "12.34" for 1234 cents.
std::string Amount(int cents) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
  return text;
}

int64_t EnvOr(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

// The values of the first column of a query on a ledger file no process is using.
std::set<std::string> Column(const std::string& db_path, const char* sql) {
  std::set<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(stmt) == SQLITE_ROW)
        values.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return values;
}

// What the server acknowledged with a 200 reply, by kind.
struct Acknowledged {
  std::mutex mu;
  std::set<std::string> tickets, advances, payouts, receipts, farmers;
  std::set<std::string> reversed;  // the tickets and vouchers a reversal answered 200 for
  int64_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<int64_t>(tickets.size() + advances.size() + payouts.size() +
                                receipts.size() + farmers.size());
  }
};

// One client: random postings until the server stops answering.
class CrashClient {
 public:
  CrashClient(int port, int cycle, int index, uint64_t seed, const std::vector<int32_t>& farmer_ids,
              Acknowledged& acked)
      : api_(port), cycle_(cycle), index_(index), rng_(seed), farmer_ids_(farmer_ids), acked_(acked) {}

  void Run() {
    for (int i = 0;; ++i) {
      const std::string tag = std::to_string(cycle_) + "X" + std::to_string(index_) + "X" +
                              std::to_string(i);
      const int pick = Uniform(0, 99);
      bool answered;
      if (pick < 45) answered = WeighIn();
      else if (pick < 50) answered = Reverse("/api/weigh-in-reversal", "ticketNo", acked_.tickets);
      else if (pick < 62) answered = Advance();
      else if (pick < 65) answered = Reverse("/api/advance-reversal", "voucherNo", acked_.advances);
      else if (pick < 77) answered = Payout("PAYREF" + tag);
      else if (pick < 90) answered = PaybillUpload("QK" + tag);
      else if (pick < 95) answered = Register("K" + tag);
      else answered = api_.Get("/api/state").status == 200;
      if (!answered) return;
    }
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int32_t AnyFarmer() { return farmer_ids_[static_cast<size_t>(Uniform(0, kFarmers - 1))]; }

  // Records `key` of a 200 reply in `into`; false when the server did not answer (it was
  // killed). Any reply other than 200 or a refusal (400) is a fault.
  bool Note(const ApiResult& r, const char* key, std::set<std::string>& into) {
    if (r.status == 0) return false;
    EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status << " " << r.body;
    if (r.status == 200) {
      std::lock_guard<std::mutex> lock(acked_.mu);
      into.insert(r.json.value(key, ""));
    }
    return true;
  }

  bool WeighIn() {
    return Note(api_.Post("/api/weigh-in", json{{"farmerId", AnyFarmer()},
                                                {"grossWeight", Uniform(1000, 4000) / 100.0},
                                                {"tareWeight", 0.5}}),
                "ticketNo", acked_.tickets);
  }
  bool Advance() {
    return Note(api_.Post("/api/advance", json{{"farmerId", AnyFarmer()},
                                               {"itemSummary", "1x Dairy Meal 10Kg"},
                                               {"amountKES", Uniform(100, 2000) / 100.0}}),
                "voucherNo", acked_.advances);
  }
  // Reverses a posting answered earlier (perhaps already reversed, or itself a reversal: then
  // refused); the reversal's own number joins `numbers`.
  bool Reverse(const char* path, const char* key, std::set<std::string>& numbers) {
    std::string original;
    {
      std::lock_guard<std::mutex> lock(acked_.mu);
      if (numbers.empty()) return true;
      original = *std::next(numbers.begin(), Uniform(0, static_cast<int>(numbers.size()) - 1));
    }
    ApiResult r = api_.Post(path, json{{key, original}, {"reason", "Crash test correction"}});
    if (!Note(r, key, numbers)) return false;
    if (r.status == 200) {
      std::lock_guard<std::mutex> lock(acked_.mu);
      acked_.reversed.insert(original);
    }
    return true;
  }
  bool Payout(const std::string& ref) {
    return Note(api_.Post("/api/payout", json{{"farmerId", AnyFarmer()},
                                              {"refCode", ref},
                                              {"shareRetainKES", Uniform(0, 1)}}),
                "voucherNo", acked_.payouts);
  }
  // Two receipts for registered farmers (shares) and one for an unknown account (left open).
  bool PaybillUpload(const std::string& receipt_prefix) {
    std::string csv = "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n";
    std::vector<std::string> receipts;
    for (int line = 0; line < 3; ++line) {
      const std::string receipt = receipt_prefix + "L" + std::to_string(line);
      const std::string account = line < 2 ? FarmerNo(Uniform(1, kFarmers)) : "ZZ999";
      csv += receipt + ",2026-03-01 10:00:00,0712345678,PAYER," + account + "," +
             Amount(Uniform(100, 5000)) + "\n";
      receipts.push_back(receipt);
    }
    ApiResult r = api_.Post("/api/import-mpesa", json{{"csvContent", csv}});
    if (r.status == 0) return false;
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) {
      EXPECT_EQ(r.json.value("matchedCount", 0) + r.json.value("unmatchedCount", 0), 3) << r.body;
      std::lock_guard<std::mutex> lock(acked_.mu);
      acked_.receipts.insert(receipts.begin(), receipts.end());
    }
    return true;
  }
  bool Register(const std::string& farmer_no) {
    ApiResult r = api_.Post("/api/farmer", json{{"farmerNo", farmer_no},
                                                {"fullName", "Farmer " + farmer_no},
                                                {"initialSharesKES", kInitialShares}});
    if (r.status == 0) return false;
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) {
      std::lock_guard<std::mutex> lock(acked_.mu);
      acked_.farmers.insert(farmer_no);
    }
    return true;
  }

  ApiClient api_;
  const int cycle_, index_;
  std::mt19937_64 rng_;
  const std::vector<int32_t>& farmer_ids_;
  Acknowledged& acked_;
};

// The acknowledged values missing from the file's column.
size_t CountMissing(const std::string& db_path, const char* sql, const std::set<std::string>& acked,
                    const char* kind) {
  const std::set<std::string> stored = Column(db_path, sql);
  size_t missing = 0;
  for (const std::string& value : acked)
    if (!stored.count(value)) {
      ADD_FAILURE() << kind << " " << value << " was answered 200 but is not in the ledger";
      ++missing;
    }
  return missing;
}

TEST(CrashSafetyHttpTest, KilledAtRandomMomentsTheLedgerKeepsEveryAnsweredPostingWhole) {
  const int64_t kills = EnvOr("ZARVO_CRASH_KILLS", 12);
  const uint64_t seed = static_cast<uint64_t>(EnvOr("ZARVO_CRASH_SEED", std::random_device{}()));
  std::printf("crash safety: %lld kills, seed %llu\n", static_cast<long long>(kills),
              static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);

  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StandardError();
  const std::string db_path = server.dir() + "data/zarvo_coop.sqlite3";
  std::vector<int32_t> farmer_ids;
  Acknowledged acked;
  {
    ApiClient api(server.port());
    for (int f = 1; f <= kFarmers; ++f) {
      const std::string no = FarmerNo(f);
      ApiResult r = api.Post("/api/farmer", json{{"farmerNo", no}, {"fullName", "Farmer " + no},
                                                 {"initialSharesKES", kInitialShares}});
      ASSERT_EQ(r.status, 200) << r.body;
      farmer_ids.push_back(r.json.value("farmerId", 0));
      acked.farmers.insert(no);
    }
  }

  size_t lost = 0, half_applied = 0;
  for (int cycle = 0; cycle < kills; ++cycle) {
    if (cycle > 0) {
      ASSERT_TRUE(server.Start()) << "restart " << cycle << ": " << server.StandardError();
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c, client_seed = rng()] {
        CrashClient(server.port(), cycle, c, client_seed, farmer_ids, acked).Run();
      });
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kLongestRunMs)(rng)));
    ASSERT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
    for (std::thread& t : clients) t.join();

    std::lock_guard<std::mutex> lock(acked.mu);
    lost += CountMissing(db_path, "SELECT ticket_no FROM weigh_ins;", acked.tickets, "ticket");
    lost += CountMissing(db_path, "SELECT voucher_no FROM input_advances;", acked.advances,
                         "advance voucher");
    lost += CountMissing(db_path, "SELECT voucher_no FROM farmer_payouts;", acked.payouts,
                         "payout voucher");
    lost += CountMissing(db_path, "SELECT ref_code FROM mpesa_unmatched;", acked.receipts,
                         "paybill receipt");
    lost += CountMissing(db_path, "SELECT farmer_no FROM farmers;", acked.farmers, "farmer");
    lost += CountMissing(db_path,
                         "SELECT o.ticket_no FROM ledger_reversals r JOIN weigh_ins o ON o.id ="
                         " r.original_id WHERE r.kind = 'weigh_in' UNION ALL SELECT o.voucher_no"
                         " FROM ledger_reversals r JOIN input_advances o ON o.id = r.original_id"
                         " WHERE r.kind = 'advance';",
                         acked.reversed, "reversal of");
    const std::vector<std::string> broken =
        testing::LedgerInvariantViolations(db_path, {.initial_shares = kInitialShares});
    for (const std::string& rule : broken) ADD_FAILURE() << "after kill " << cycle + 1 << ": " << rule;
    half_applied += broken.size();
    if (!broken.empty() || lost > 0) break;
  }
  std::printf("crash safety: %lld kills, %lld postings answered 200, %zu lost, %zu half-applied\n",
              static_cast<long long>(kills), static_cast<long long>(acked.Count()), lost,
              half_applied);
  EXPECT_GT(acked.tickets.size(), 0u);
  EXPECT_GT(acked.reversed.size(), 0u);
}

}  // namespace
}  // namespace zc
