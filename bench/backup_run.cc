// A backup run-now on the 2,000,000-ticket bench ledger: wall time, archive size and the peak
// resident memory above idle (the peak is reset after setup through /proc/self/clear_refs),
// against a plain copy of the same ledger file in the same run.
//   build/bench/bench_backup_run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ledger_generator.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/backup_run.h"
#include "suite/core/quorvi_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Finds the line that starts with field, colon included, and reads the number after it. stol skips
// the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. The result is -1 when no
// line matches.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Writing 5 makes the kernel lower VmHWM to the present resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done before the next reading.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / "zarvo-bench-backup-run";
  fs::remove_all(base);
  fs::create_directories(base / "data");
  const std::string ledger = (base / "data" / "zarvo_coop.sqlite3").string();
  // 26,000 farmers and 2,000,000 weigh-ins, with no advances or payouts. The file is in place
  // before the suite is constructed over the same folder.
  zc::bench::CopyOfGeneratedLedger(ledger, {26000, 2000000, 0, 0});
  const double ledger_mb = static_cast<double>(fs::file_size(ledger)) / 1e6;

  zc::TQuorviManager suite("zarvo-coop", "ZarvoCoop", base.string(), 19016);
  zc::BackupRunRequest request;
  request.password = "bench-pass";

  auto t0 = Clock::now();
  fs::copy_file(ledger, (base / "plain_copy.sqlite3").string());
  const double copy_s = Seconds(t0);
  // Removed outside the timed span, so the baseline holds the copying alone.
  fs::remove(base / "plain_copy.sqlite3");

  // The order matters: reset after the setup, take the idle size, run, then read the peak before
  // later work can raise it.
  ResetPeakRss();
  const long idle_kb = StatusKb("VmRSS:");
  t0 = Clock::now();
  const zc::ApiReply reply = zc::RunBackup(suite, request);
  const double run_s = Seconds(t0);
  const long peak_kb = StatusKb("VmHWM:");

  std::string archive;
  // The folder was wiped at the start, so what is found here comes from this run; with several
  // entries the last one visited is measured.
  for (const auto& entry : fs::directory_iterator(base / "backups")) archive = entry.path().string();
  // Without an archive the size is given as 0, because file_size would throw on an empty path.
  const double archive_mb = archive.empty() ? 0 : static_cast<double>(fs::file_size(archive)) / 1e6;
  std::printf("ledger %.1f MB; run-now status %d\n", ledger_mb, reply.status);
  std::printf("plain file copy (baseline)   %.2f s\n", copy_s);
  std::printf("run-now                      %.2f s (%.1fx the copy)\n", run_s, run_s / copy_s);
  std::printf("archive                      %.1f MB (%.2fx the ledger)\n", archive_mb, archive_mb / ledger_mb);
  // Memory is in units of 1024 kB, while the file sizes above use 1e6 bytes. A peak of 61440 kB
  // over an idle 40960 kB prints 20.0.
  std::printf("peak RSS above idle          %.1f MB (idle %.1f MB)\n", (peak_kb - idle_kb) / 1024.0,
              idle_kb / 1024.0);
  fs::remove_all(base);
  // Reports a refused backup through the exit code, after the figures are printed and the folder
  // is gone.
  return reply.status == 200 ? 0 : 1;
}
