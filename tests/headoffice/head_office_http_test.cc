// Centres shipping to one head office, end to end: real centre executables post while clients
// write to them, and centres, PostgreSQL and the shippers inside the centres are killed at random
// moments. Afterwards every centre's rows are at the head office exactly once, with the same
// values to the cent. Also: PostgreSQL out of reach for a while (the centre keeps posting and
// says how much waits), and a centre whose books are restored from a backup.
//
//   ZARVO_HO_CYCLES  rounds of posting and killing (default 6)
//   ZARVO_HO_SEED    seed of the random moments (default: a fresh one, printed)
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "ledger/shipped_rows.h"
#include "platform/postgres.h"
#include "support/env_or.h"
#include "support/api_client.h"
#include "support/posting_client.h"
#include "support/private_postgres.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::EnvOr;
using testing::Acknowledged;
using testing::ApiClient;
using testing::ApiResult;
using testing::PostingClient;
using testing::ServerProcess;
using Clock = std::chrono::steady_clock;
using Rows = std::map<int64_t, std::vector<std::string>>;

constexpr const char* kDatabase = "head_office";

// A value as both sides can be compared: money in cents, quantities as the double they read as,
// integers and text as written.
std::string Comparable(ShippedKind kind, const std::string& text) {
  char out[40];
  switch (kind) {
    case ShippedKind::kMoney:
      return std::to_string(std::llround(std::stod(text) * 100));
    case ShippedKind::kQuantity:
      std::snprintf(out, sizeof out, "%.17g", std::stod(text));
      return out;
    default:
      return text;
  }
}

std::string SelectColumns(const TShippedTable& table) {
  std::string sql = "SELECT id";
  for (const TShippedColumn& column : table.columns) {
    sql += ", ";
    sql += column.name;
  }
  return sql;
}

Rows CentreRows(const std::string& ledger, const TShippedTable& table) {
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = SelectColumns(table) + " FROM " + table.name;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string>& values = rows[sqlite3_column_int64(stmt, 0)];
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, static_cast<int>(i) + 1));
      values.push_back(Comparable(table.columns[i].kind, text ? text : ""));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

Rows HeadOfficeRows(PgConnection& pg, const std::string& centre, const TShippedTable& table) {
  Rows rows;
  const PgResult result = pg.Query(
      SelectColumns(table) + " FROM live_" + table.name + " WHERE centre_code = $1", {centre});
  for (int r = 0; r < result.Rows(); ++r) {
    std::vector<std::string>& values = rows[result.Int(r, 0)];
    EXPECT_TRUE(values.empty()) << table.name << " row " << result.Int(r, 0) << " is there twice";
    values.clear();
    for (size_t i = 0; i < table.columns.size(); ++i)
      values.push_back(Comparable(table.columns[i].kind, result.Text(r, static_cast<int>(i) + 1)));
  }
  return rows;
}

// Every shipped row of the centre's ledger is at the head office once with the same values,
// and nothing else is there for the centre. Returns the number of rows compared.
size_t ExpectSameBooks(PgConnection& pg, const std::string& centre, const std::string& ledger) {
  size_t compared = 0;
  for (const TShippedTable& table : ShippedTableColumns()) {
    const Rows at_centre = CentreRows(ledger, table);
    const Rows at_head_office = HeadOfficeRows(pg, centre, table);
    EXPECT_EQ(at_head_office.size(), at_centre.size()) << centre << " " << table.name;
    for (const auto& [id, values] : at_centre) {
      const auto found = at_head_office.find(id);
      if (found == at_head_office.end()) {
        ADD_FAILURE() << centre << " " << table.name << " row " << id << " is missing at the head office";
      } else {
        EXPECT_EQ(found->second, values) << centre << " " << table.name << " row " << id;
      }
    }
    compared += at_centre.size();
  }
  return compared;
}

class Centre {
 public:
  explicit Centre(std::string code) : code_(std::move(code)) {}

  const std::string& code() const { return code_; }
  ServerProcess& server() { return server_; }
  std::string Ledger() const { return server_.dir() + "data/zarvo_coop.sqlite3"; }
  bool running() const { return running_; }
  // What the clients posting here were answered: tickets and vouchers are numbered per centre.
  Acknowledged& acked() { return acked_; }

  void Start() {
    ASSERT_TRUE(server_.Start()) << code_ << ": " << server_.StandardError();
    running_ = true;
  }
  void Kill() {
    EXPECT_EQ(server_.Stop(SIGKILL), 128 + SIGKILL);
    running_ = false;
  }
  void Stop() {
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.StandardError();
    running_ = false;
  }
  ApiResult Configure(const std::string& url) {
    return ApiClient(server_.port())
        .Post("/api/quorvi/head-office",
              json{{"enabled", true}, {"url", url}, {"centreCode", code_}});
  }
  json Status() { return ApiClient(server_.port()).Get("/api/quorvi/head-office").json["status"]; }
  // Waits until the head office has acknowledged everything posted here.
  bool Drained(std::chrono::seconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      const json status = Status();
      if (status.is_object() && status["waiting"] == 0 && status["connected"] == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string code_;
  ServerProcess server_;
  Acknowledged acked_;
  bool running_ = false;
};

// Waits until `check` holds for the centre's shipping status, up to `limit`.
template <typename Check>
json StatusOnceTrue(Centre& centre, std::chrono::seconds limit, Check check) {
  json status;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    status = centre.Status();
    if (status.is_object() && check(status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

// The money members of the ledger's totals, and the counts.
constexpr const char* kTotalsMoney[] = {"totalNetProduceQty", "totalGrossProduceKES", "totalCoopLevyKES",
                                        "totalAccruedUnpaidKES", "totalOpenAdvancesKES", "totalAdvancesIssuedKES",
                                        "totalFarmerPaidOutKES", "totalSharesHeldKES", "totalBonusDeclaredKES"};
constexpr const char* kTotalsCounts[] = {"farmerCount", "weighInCount", "advanceCount", "payoutCount",
                                         "unmatchedMpesaCount", "routeIntakeCount", "varianceAlertCount", "bonusRunCount"};

int64_t Cents(const json& value) { return std::llround(value.get<double>() * 100); }

// The head office's program, serving from `url`, must show each centre's totals as the centre
// itself reports them (the "kpis" of GET /api/state) and the society's as their sum, to the cent.
void ExpectHeadOfficeTotalsAreTheCentres(const std::string& url, std::vector<std::unique_ptr<Centre>>& centres) {
  ServerProcess head_office(testing::ServerOptions{.args = {"--headless", "--head-office", url}, .with_ui = true});
  ASSERT_TRUE(head_office.Start()) << head_office.StandardError();
  const ApiResult overview = ApiClient(head_office.port()).Get("/api/head-office/overview");
  ASSERT_EQ(overview.status, 200) << overview.body;
  ASSERT_EQ(overview.json["centres"].size(), centres.size());
  std::map<std::string, int64_t> sums;
  for (size_t c = 0; c < centres.size(); ++c) {
    const json& shown = overview.json["centres"][c];
    const json own = ApiClient(centres[c]->server().port()).Get("/api/state").json["kpis"];
    ASSERT_EQ(shown["centreCode"], centres[c]->code());
    for (const char* member : kTotalsMoney) {
      EXPECT_EQ(Cents(shown[member]), Cents(own[member])) << centres[c]->code() << " " << member;
      sums[member] += Cents(own[member]);
    }
    for (const char* member : kTotalsCounts) {
      EXPECT_EQ(shown[member], own[member]) << centres[c]->code() << " " << member;
      sums[member] += own[member].get<int64_t>();
    }
  }
  for (const char* member : kTotalsMoney) EXPECT_EQ(Cents(overview.json["society"][member]), sums[member]) << member;
  for (const char* member : kTotalsCounts) EXPECT_EQ(overview.json["society"][member], sums[member]) << member;
  EXPECT_EQ(head_office.Stop(SIGTERM), 0);
}

class HeadOfficeHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { postgres_.CreateDatabase(kDatabase); }
  std::string Url() const { return postgres_.Url(kDatabase); }

  testing::PrivatePostgres postgres_;
};

TEST_F(HeadOfficeHttpTest, ThreeCentresKilledAtRandomShipEveryRowExactlyOnce) {
  const int64_t cycles = EnvOr("ZARVO_HO_CYCLES", 6);
  const uint64_t seed = static_cast<uint64_t>(EnvOr("ZARVO_HO_SEED", std::random_device{}()));
  std::printf("head office: %lld cycles, seed %llu\n", static_cast<long long>(cycles),
              static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  std::vector<std::unique_ptr<Centre>> centres;
  std::vector<std::vector<int32_t>> farmer_ids;
  for (const char* code : {"KAG-01", "KAG-02", "NDU-01"}) {
    centres.push_back(std::make_unique<Centre>(code));
    Centre& centre = *centres.back();
    centre.Start();
    farmer_ids.push_back(testing::RegisterPostingFarmers(centre.server().port(), centre.acked()));
    ASSERT_EQ(farmer_ids.back().size(), static_cast<size_t>(testing::kPostingFarmers));
    const ApiResult configured = centre.Configure(Url());
    ASSERT_EQ(configured.status, 200) << configured.body;
  }

  bool saw_backlog = false;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (auto& centre : centres)
      if (!centre->running()) centre->Start();
    if (!postgres_.Running()) postgres_.Start();

    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (size_t c = 0; c < centres.size(); ++c) {
      for (int k = 0; k < 2; ++k) {
        std::string tag = std::to_string(cycle);
        tag += centres[c]->code();
        tag += std::to_string(k);
        clients.emplace_back([&, c, tag, client_seed = rng()] {
          PostingClient(centres[c]->server().port(), tag, client_seed, farmer_ids[c], centres[c]->acked())
              .Run(&stop);
        });
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(100, 700)));
    const int action = uniform(0, 2);
    if (action != 1) centres[static_cast<size_t>(uniform(0, 2))]->Kill();
    if (action != 0) {
      postgres_.Kill();
      if (!saw_backlog) {
        // The centres keep posting with the head office out of reach, and say what waits.
        Centre& live = **std::find_if(centres.begin(), centres.end(), [](auto& c) { return c->running(); });
        const json status = StatusOnceTrue(live, std::chrono::seconds(10), [](const json& s) {
          return s["connected"] == false && s["waiting"].get<int64_t>() > 0 && s["lastError"] != "";
        });
        EXPECT_EQ(status["connected"], false) << status.dump();
        EXPECT_GT(status["waiting"].get<int64_t>(), 0) << status.dump();
        EXPECT_NE(status["lastError"], "") << status.dump();
        EXPECT_EQ(status["summary"].get<std::string>().rfind("head office: ", 0), 0u) << status.dump();
        saw_backlog = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 300)));
    stop = true;
    for (std::thread& t : clients) t.join();
  }

  for (auto& centre : centres)
    if (!centre->running()) centre->Start();
  if (!postgres_.Running()) postgres_.Start();
  for (auto& centre : centres)
    ASSERT_TRUE(centre->Drained(std::chrono::seconds(90))) << centre->code() << " " << centre->Status().dump();
  ExpectHeadOfficeTotalsAreTheCentres(Url(), centres);
  for (auto& centre : centres) centre->Stop();

  // The centres' own files are what is compared; the clients' record shows they posted.
  PgConnection pg(Url());
  size_t rows = 0;
  int64_t answered = 0;
  for (auto& centre : centres) {
    rows += ExpectSameBooks(pg, centre->code(), centre->Ledger());
    EXPECT_GT(centre->acked().tickets.size(), 0u) << centre->code();
    answered += centre->acked().Count();
  }
  std::printf("head office: %zu rows compared, %lld postings answered 200\n", rows,
              static_cast<long long>(answered));
  EXPECT_TRUE(saw_backlog || cycles < 3);
}

TEST_F(HeadOfficeHttpTest, ACentreRestoredFromABackupShowsItsRestoredBooksOnlyAtTheHeadOffice) {
  constexpr const char* kPassword = "maziwa-2026";
  Centre centre("KAG-01");
  centre.Start();
  const std::vector<int32_t> farmers =
      testing::RegisterPostingFarmers(centre.server().port(), centre.acked());
  ASSERT_FALSE(farmers.empty());
  ASSERT_EQ(centre.Configure(Url()).status, 200);
  ApiClient api(centre.server().port());
  auto weigh_in = [&](double gross) {
    return api.Post("/api/weigh-in", json{{"farmerId", farmers[0]}, {"grossWeight", gross}, {"tareWeight", 1}}).status;
  };
  ASSERT_EQ(weigh_in(21), 200);
  ASSERT_EQ(weigh_in(32), 200);
  const ApiResult backup = api.Post("/api/quorvi/backup/run-now", json{{"passphrase", kPassword}});
  ASSERT_EQ(backup.status, 200) << backup.body;
  for (double gross : {43.0, 54.0, 65.0}) ASSERT_EQ(weigh_in(gross), 200);
  ASSERT_TRUE(centre.Drained(std::chrono::seconds(30)));

  const ApiResult restored = api.Post(
      "/api/quorvi/backup/restore",
      json{{"passphrase", kPassword},
           {"filePath", centre.server().dir() + "backups/" + backup.json["fileName"].get<std::string>()}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  // The restored books reuse the ids of the tickets posted after the backup, with other values.
  ASSERT_EQ(weigh_in(76), 200);
  ASSERT_TRUE(centre.Drained(std::chrono::seconds(30)));
  centre.Stop();

  PgConnection pg(Url());
  ExpectSameBooks(pg, centre.code(), centre.Ledger());
  EXPECT_EQ(pg.Query("SELECT SUM(gross_weight)::text FROM live_weigh_ins WHERE centre_code = $1",
                     {centre.code()}).Text(0, 0),
            "129");
}

TEST_F(HeadOfficeHttpTest, AShipperKilledWithItsBatchHalfWrittenShipsItOnceAfterARestart) {
  Centre centre("KAG-01");
  centre.Start();
  const std::vector<int32_t> farmers = testing::RegisterPostingFarmers(centre.server().port(), centre.acked());
  ASSERT_FALSE(farmers.empty());
  ASSERT_EQ(centre.Configure(Url()).status, 200);
  ASSERT_TRUE(centre.Drained(std::chrono::seconds(30)));
  PgConnection pg(Url());
  auto count = [&](const char* sql) { return pg.Query(sql).Int(0, 0); };

  // Tickets wait on the intake summary while this is held: the next batch has written its
  // farmers' balances and stops at its tickets.
  PgConnection holder(Url());
  holder.Execute("BEGIN");
  holder.Execute("LOCK TABLE intake_days IN EXCLUSIVE MODE");
  ApiClient api(centre.server().port());
  for (double gross : {21.5, 32.5, 43.5})
    ASSERT_EQ(api.Post("/api/weigh-in", json{{"farmerId", farmers[0]}, {"grossWeight", gross}}).status, 200);
  const char* waiting_batch =
      "SELECT COALESCE(MAX(pid), 0) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
      " AND query LIKE 'INSERT INTO weigh_ins%'";
  for (const auto until = Clock::now() + std::chrono::seconds(10); count(waiting_batch) == 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string shipper_session = std::to_string(count(waiting_batch));
  ASSERT_NE(shipper_session, "0") << "the batch never reached its tickets";
  centre.Kill();
  holder.Execute("ROLLBACK");
  // The batch's session ends at its next word from the centre, which never comes: nothing of it stays.
  const std::string gone = "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + shipper_session;
  for (const auto until = Clock::now() + std::chrono::seconds(10); count(gone.c_str()) > 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(count(gone.c_str()), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM weigh_ins"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM farmers WHERE total_net_qty <> 0"), 0);

  centre.Start();
  ASSERT_TRUE(centre.Drained(std::chrono::seconds(30))) << centre.Status().dump();
  centre.Stop();
  ExpectSameBooks(pg, centre.code(), centre.Ledger());
  EXPECT_EQ(count("SELECT SUM(tickets) FROM live_intake_days"), 3);
}

TEST(HeadOfficeProgram, RefusesAPasswordOnItsCommandLineAndAnAddressItCannotReach) {
  const int closed_port = testing::PrivatePostgres::FreePort();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://zarvo:s3cret-word@127.0.0.1:" + std::to_string(closed_port) + "/head_office", "~/.pgpass"},
      {"postgresql://zarvo@127.0.0.1:" + std::to_string(closed_port) + "/head_office", "cannot start the head office"},
  };
  for (const auto& [url, said] : cases) {
    ServerProcess program(testing::ServerOptions{.args = {"--headless", "--head-office", url}});
    EXPECT_FALSE(program.Start());
    EXPECT_EQ(program.WaitForExit(10000), 1) << url;
    EXPECT_NE(program.StandardError().find(said), std::string::npos) << program.StandardError();
    EXPECT_EQ(program.StandardError().find("s3cret-word"), std::string::npos) << program.StandardError();
  }
}

}  // namespace
}  // namespace zc
