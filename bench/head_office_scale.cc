// The head office at full size, on a private PostgreSQL with fsync on:
//   1. The initial shipment of a centre of 26,000 farmers and 2,000,000 tickets (200,000
//      advances, 50,000 payouts): the centre's shipper thread, from switching shipping on to the
//      last batch acknowledged, in rows per second; against the floor, the same batches read from
//      the same ledger and loaded with COPY into the same tables, one transaction per batch, in
//      the same run.
//   2. The head office's farmer account across 10 centres at 2,000,000 tickets each (the first
//      centre's books copied under nine more codes inside PostgreSQL): GET
//      /api/head-office/farmer over HTTP for farmers drawn at random (each with about 77
//      deliveries at every centre), against the centre's own GET /api/farmer-account of the same farmer on its ledger, same
//      run; then, for scale, the overview, today's intake and the payroll.
//   build/bench/bench_head_office_scale [account requests, default 60]
#include <httplib.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/head_office_server.h"
#include "headoffice/head_office_schema.h"
#include "ledger/shipped_rows.h"
#include "ledger_generator.h"
#include "ledger_server.h"
#include "platform/postgres.h"
#include "support/private_postgres.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-head-office").string() + "/";
const zc::bench::LedgerSize kCentreSize{.farmers = 26000, .weigh_ins = 2000000, .advances = 200000, .payouts = 50000};
constexpr int kCentres = 10;
constexpr int32_t kBatch = 1000;  // the shipper's

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string CentreCode(int n) {
  char code[8];
  std::snprintf(code, sizeof code, "C%02d", n);
  return code;
}

// COPY text: tab-separated, \N for NULL, backslash, tab, newline and return escaped.
void AppendCopyValue(std::string& line, const std::optional<std::string>& value) {
  if (!value) {
    line += "\\N";
    return;
  }
  for (const char c : *value) {
    if (c == '\\') line += "\\\\";
    else if (c == '\t') line += "\\t";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
}

void Exec(PGconn* pg, const std::string& sql) {
  PGresult* result = PQexec(pg, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_COPY_IN)
    throw std::runtime_error(sql.substr(0, 60) + ": " + PQerrorMessage(pg));
}

// One batch into its tables with COPY, in one transaction.
void CopyBatch(PGconn* pg, const std::string& centre, const zc::TShipment& batch) {
  Exec(pg, "BEGIN");
  for (const zc::TShippedTable& table : zc::ShippedTableColumns()) {
    std::string data;
    for (const zc::TShippedRow& row : batch.rows) {
      if (row.table_name != table.name) continue;
      data += centre + "\t" + batch.epoch + "\t" + std::to_string(row.id);
      for (const auto& value : row.values) {
        data += '\t';
        AppendCopyValue(data, value);
      }
      data += '\n';
    }
    if (data.empty()) continue;
    std::string columns = "centre_code, epoch, id";
    for (const zc::TShippedColumn& column : table.columns) columns += std::string(", ") + column.name;
    Exec(pg, "COPY " + std::string(table.name) + " (" + columns + ") FROM STDIN");
    if (PQputCopyData(pg, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(pg, nullptr) != 1)
      throw std::runtime_error(PQerrorMessage(pg));
    PGresult* result = PQgetResult(pg);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    while ((result = PQgetResult(pg))) PQclear(result);
    if (!ok) throw std::runtime_error(std::string("COPY failed: ") + PQerrorMessage(pg));
  }
  Exec(pg, "COMMIT");
}

struct Shipment {
  int64_t rows = 0;
  double seconds = 0;
  double RowsPerSecond() const { return seconds > 0 ? static_cast<double>(rows) / seconds : 0; }
};

// The floor: every batch the shipper would send, read from the ledger as it reads them and
// loaded with COPY. Leaves the outbox as it found it (nothing acknowledged).
Shipment CopyFloor(zc::TCoopDB& db, const std::string& url) {
  PGconn* pg = PQconnectdb(url.c_str());
  if (PQstatus(pg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg));
  Shipment floor;
  const Clock::time_point start = Clock::now();
  for (int64_t after = 0;;) {
    const zc::TShipment batch = db.ReadShipment(after, kBatch);
    if (batch.first_seq == 0) break;
    CopyBatch(pg, "COPY", batch);
    floor.rows += static_cast<int64_t>(batch.rows.size());
    after = batch.last_seq;
  }
  floor.seconds = Seconds(start);
  PQfinish(pg);
  return floor;
}

json Get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300);
  const auto res = client.Get(path);
  if (!res || res->status != 200) throw std::runtime_error(path + ": " + (res ? res->body : "no answer"));
  return json::parse(res->body);
}

void Post(int port, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Post(path, body.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error(path + ": " + (res ? res->body : "no answer"));
}

// The centre's own shipper: switched on through its route, timed until everything is acknowledged.
Shipment ShipThroughTheCentre(zc::bench::LedgerServer& centre, const std::string& url, int64_t rows) {
  const int port = centre.api.Port();
  const Clock::time_point start = Clock::now();
  Post(port, "/api/quorvi/head-office", {{"enabled", true}, {"url", url}, {"centreCode", CentreCode(1)}});
  for (;;) {
    const json status = Get(port, "/api/quorvi/head-office")["status"];
    if (status["waiting"] == 0 && status["connected"] == true) break;
    if (!status["lastError"].get<std::string>().empty() && Seconds(start) > 5)
      std::fprintf(stderr, "shipping: %s\n", status["lastError"].get<std::string>().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {rows, Seconds(start)};
}

// The first centre's books under nine more centre codes, copied inside PostgreSQL.
void CopyCentreNineTimes(const std::string& url) {
  zc::PgConnection pg(url, "", std::chrono::hours(1));
  pg.Execute("SET synchronous_commit = off");
  const std::string first = CentreCode(1);
  for (int c = 2; c <= kCentres; ++c) {
    const std::string code = CentreCode(c);
    zc::PgTransaction transaction(pg);
    pg.Query("INSERT INTO centres SELECT $2, epoch, shipped_seq, live_epoch, waiting, last_shipped_at,"
             " last_contact_at FROM centres WHERE centre_code = $1",
             {first, code});
    for (const zc::TShippedTable& table : zc::ShippedTableColumns()) {
      std::string columns = "epoch, id";
      for (const zc::TShippedColumn& column : table.columns) columns += std::string(", ") + column.name;
      pg.Query("INSERT INTO " + std::string(table.name) + " (centre_code, " + columns + ") SELECT $2, " +
                   columns + " FROM " + table.name + " WHERE centre_code = $1",
               {first, code});
    }
    transaction.Commit();
    std::fprintf(stderr, "  %s copied\n", code.c_str());
  }
  pg.Execute("ANALYZE");
}

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
};

Latency Time(const std::vector<std::string>& paths, int port, size_t* bytes = nullptr) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(300);
  std::vector<double> ms;
  for (const std::string& path : paths) {
    const Clock::time_point start = Clock::now();
    const auto res = client.Get(path);
    ms.push_back(Seconds(start) * 1000);
    if (!res || res->status != 200) throw std::runtime_error(path + ": " + (res ? res->body : "no answer"));
    if (bytes) *bytes = res->body.size();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

void PrintLatency(const char* label, const Latency& l) {
  std::printf("  %-58s p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", label, l.p50, l.p99, l.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 60;
  fs::remove_all(kDir);
  fs::create_directories(kDir + "centre/data");
  zc::bench::CopyOfGeneratedLedger(kDir + "centre/data/zarvo_coop.sqlite3", kCentreSize);
  zc::testing::PrivatePostgres postgres({"max_wal_size=8GB", "shared_buffers=1GB"});
  postgres.CreateDatabase("head_office");
  postgres.CreateDatabase("copy_floor");
  const std::string url = postgres.Url("head_office");
  {
    zc::PgConnection pg(postgres.Url("copy_floor"));
    zc::MigrateHeadOffice(pg);
  }

  zc::bench::LedgerServer centre(kDir + "centre/", /*with_suite=*/true);
  // Queues the books once for the floor; the route switches shipping off and on again for the
  // real shipment, which queues them afresh.
  centre.db.SwitchShipping(true);
  std::printf("Initial shipment of one centre (%lld farmers, %lld tickets, %lld advances, %lld payouts)\n",
              static_cast<long long>(kCentreSize.farmers), static_cast<long long>(kCentreSize.weigh_ins),
              static_cast<long long>(kCentreSize.advances), static_cast<long long>(kCentreSize.payouts));
  const Shipment floor = CopyFloor(centre.db, postgres.Url("copy_floor"));
  centre.db.SwitchShipping(false);
  const Shipment shipped = ShipThroughTheCentre(centre, url, floor.rows);
  std::printf("  the centre's shipper: %lld rows in %.1f s, %.0f rows/s\n", static_cast<long long>(shipped.rows),
              shipped.seconds, shipped.RowsPerSecond());
  std::printf("  floor, COPY of the same batches: %lld rows in %.1f s, %.0f rows/s\n",
              static_cast<long long>(floor.rows), floor.seconds, floor.RowsPerSecond());
  std::printf("  shipper / floor: %.2f\n", shipped.RowsPerSecond() / floor.RowsPerSecond());

  std::fprintf(stderr, "Copying the centre's books to %d centres...\n", kCentres);
  const Clock::time_point copying = Clock::now();
  CopyCentreNineTimes(url);
  std::fprintf(stderr, "  done in %.0f s\n", Seconds(copying));

  zc::HeadOfficeServer head_office(url, kDir, 0, "");
  head_office.Start();
  if (!head_office.WaitUntilListening()) throw std::runtime_error("no port for the head office");
  std::mt19937_64 rng(20270104);
  std::uniform_int_distribution<int64_t> farmer(0, kCentreSize.farmers - 1);
  std::vector<std::string> across, own;
  for (int i = 0; i < requests; ++i) {
    const int64_t f = farmer(rng);
    across.push_back("/api/head-office/farmer?farmerNo=" + zc::bench::GeneratedFarmerNo(f));
    own.push_back("/api/farmer-account?farmerId=" + std::to_string(f + 1));
  }
  // Warm both once, as a working office would be.
  Time({across.front()}, head_office.Port());
  Time({own.front()}, centre.api.Port());
  size_t bytes = 0;
  std::printf("The farmer account across %d centres of %lld tickets each (%d random farmers)\n", kCentres,
              static_cast<long long>(kCentreSize.weigh_ins), requests);
  const Latency across_ms = Time(across, head_office.Port(), &bytes);
  PrintLatency("head office, every centre: GET /api/head-office/farmer", across_ms);
  const Latency own_ms = Time(own, centre.api.Port());
  PrintLatency("baseline, one centre's own: GET /api/farmer-account", own_ms);
  std::printf("  head office / one centre, p50: %.2f  p99: %.2f  (last reply %zu bytes)\n",
              across_ms.p50 / own_ms.p50, across_ms.p99 / own_ms.p99, bytes);

  std::printf("The head office's other reads at %d x %lld tickets (5 requests each)\n", kCentres,
              static_cast<long long>(kCentreSize.weigh_ins));
  PrintLatency("GET /api/head-office/overview", Time(std::vector<std::string>(5, "/api/head-office/overview"), head_office.Port()));
  PrintLatency("GET /api/head-office/intake (today)", Time(std::vector<std::string>(5, "/api/head-office/intake"), head_office.Port()));
  PrintLatency("GET /api/head-office/intake?date=2025-06-01",
               Time(std::vector<std::string>(5, "/api/head-office/intake?date=2025-06-01"), head_office.Port()));
  PrintLatency("GET /api/head-office/payroll", Time(std::vector<std::string>(5, "/api/head-office/payroll"), head_office.Port()));
  PrintLatency("GET /api/head-office/payroll?centre=C01 (26,000 farmers)",
               Time(std::vector<std::string>(5, "/api/head-office/payroll?centre=C01"), head_office.Port()));
  head_office.Stop();
  head_office.Join();
  fs::remove_all(kDir);
  return 0;
}
