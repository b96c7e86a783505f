// Report and export costs on a generated ledger of 26,000 farmers, 260,000 tickets and 200,000
// advances: each report kind built in memory (best of five, with its size), then the export
// bundle written to disk.
//   build/bench/bench_documents
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "documents/receipt_formatter.h"
#include "ledger/coop_db.h"
#include "ledger_generator.h"

int main() {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  const std::string dir = (fs::temp_directory_path() / "zarvo-bench-documents").string() + "/";
  zc::bench::CopyOfGeneratedLedger(dir + "ledger.sqlite3", {26000, 260000, 200000, 0});
  zc::TCoopDB db(dir + "ledger.sqlite3");
  db.LoadTotals();  // the running tally is computed once at the first use

  for (const char* kind : {"payroll", "bonus", "advances", "farmer", "summary"}) {
    double best = 1e9;
    size_t bytes = 0;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      bytes = zc::TReceiptFormatter::ReportHtml(db, kind, 0).size();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("%-9s report: %7.1f ms  %9zu bytes\n", kind, best, bytes);
  }
  const auto t0 = Clock::now();
  zc::TReceiptFormatter::ExportReportBundle(db, dir + "exports/", 0);
  std::printf("export bundle: %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  fs::remove_all(dir);
  return 0;
}
