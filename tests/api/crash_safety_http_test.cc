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

#include "support/env_or.h"
#include "support/ledger_invariants.h"
#include "support/posting_client.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::EnvOr;
using testing::Acknowledged;
using testing::PostingClient;
using testing::ServerProcess;

constexpr int kClients = 4;
constexpr int kLongestRunMs = 300;  // a kill comes 0 to this many ms after the clients start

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
  Acknowledged acked;
  const std::vector<int32_t> farmer_ids = testing::RegisterPostingFarmers(server.port(), acked);
  ASSERT_EQ(farmer_ids.size(), static_cast<size_t>(testing::kPostingFarmers));

  size_t lost = 0, half_applied = 0;
  for (int cycle = 0; cycle < kills; ++cycle) {
    if (cycle > 0) {
      ASSERT_TRUE(server.Start()) << "restart " << cycle << ": " << server.StandardError();
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c, client_seed = rng()] {
        std::string tag = std::to_string(cycle);
        tag += 'X';
        tag += std::to_string(c);
        PostingClient(server.port(), tag, client_seed, farmer_ids, acked).Run();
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
        testing::LedgerInvariantViolations(db_path, {.initial_shares = testing::kPostingInitialShares});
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
