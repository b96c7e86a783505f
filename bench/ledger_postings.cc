// Ledger operation costs at realistic sizes, each against its physical baseline measured in the
// same run:
//   - RecordWeighIn against a bare posting (UPDATE farmer + INSERT ticket + COMMIT on a raw
//     connection with the same settings) at 1,000 and 2,000,000 tickets;
//   - IssueAdvance against the bare advance posting at 1,000,000 advances;
//   - ReverseWeighIn against RecordWeighIn, interleaved on the same ledger at 2,000,000 tickets:
//     reversing the tickets just posted, and old tickets scattered over the table;
//   - RecordWeighIn with the change log (the TEMP triggers that record changed farmers for the
//     state cursor) against the same operation with those triggers dropped, at 2,000,000 tickets;
//   - LoadTotals at 2,000,000 tickets (first call after opening, then every later call);
//   - ImportPaybillCsv of 25,000, 50,000 and 100,000 statement lines against 26,000 farmers;
//   - RecordWeighIn with head-office shipping on against off, and off against the outbox's
//     triggers dropped, at 1,000 and 2,000,000 tickets, with the time switching on takes to
//     queue the books.
//   build/bench/bench_ledger_postings [postings per measurement, default 2000] [shipping]
// With "shipping" only the shipping measurements run.
// Generated ledgers are cached under /tmp/zarvo-bench-ledgers (the first run builds them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/coop_db.h"
#include "bare_posting.h"
#include "ledger_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zc::TCoopDB;
using zc::bench::BareAdvance;
using zc::bench::BareWeighIn;
using zc::bench::LedgerSize;
using zc::bench::RawLedger;

const std::string kDir = (fs::temp_directory_path() / "zarvo-bench-postings").string() + "/";

double Micros(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() * 99 / 100];
}

struct Comparison {
  double ours_median_us, bare_median_us;
  double ours_p99_us, bare_p99_us;
};

// Interleaves batches of both postings (each on its own copy of the ledger) so that drift of
// the machine affects both alike; returns the median cost of each.
Comparison Compare(int postings, const std::function<void(int64_t)>& bare,
                   const std::function<void(int64_t)>& ours) {
  std::vector<double> bare_us, ours_us;
  constexpr int kBatch = 100;
  for (int64_t done = 0; done < postings; done += kBatch) {
    for (int64_t i = done; i < done + kBatch; ++i) {
      const auto t0 = Clock::now();
      bare(i);
      bare_us.push_back(Micros(t0));
    }
    for (int64_t i = done; i < done + kBatch; ++i) {
      const auto t0 = Clock::now();
      ours(i);
      ours_us.push_back(Micros(t0));
    }
  }
  return {Median(ours_us), Median(bare_us), P99(ours_us), P99(bare_us)};
}

void Report(const char* what, const Comparison& c) {
  std::printf("%-44s ours %7.1f us  bare %7.1f us  ratio %.2f  (p99 ours %7.1f us  bare %7.1f us  ratio %.2f)\n",
              what, c.ours_median_us, c.bare_median_us, c.ours_median_us / c.bare_median_us,
              c.ours_p99_us, c.bare_p99_us, c.ours_p99_us / c.bare_p99_us);
}

zc::TWeighInRecord PostWeighIn(TCoopDB& db, int64_t i) {
  zc::TWeighInRecord record;
  std::string error;
  if (!db.RecordWeighIn({.farmer_id = static_cast<int32_t>(i % 26000) + 1,
                         .session_name = "Morning AM",
                         .quality_grade = "GRADE_A",
                         .gross_weight = 25.4,
                         .tare_weight = 2.2},
                        record, error))
    throw std::runtime_error(error);
  return record;
}

void WeighInAt(int64_t tickets, int postings) {
  const LedgerSize size{26000, tickets, 0, 0};
  zc::bench::CopyOfGeneratedLedger(kDir + "bare.sqlite3", size);
  zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", size);
  RawLedger raw(kDir + "bare.sqlite3");
  BareWeighIn bare(raw);
  TCoopDB db(kDir + "ours.sqlite3");
  db.LoadTotals();  // the first use computes the running tally; not part of a posting
  const Comparison c = Compare(
      postings, [&](int64_t i) { bare.Post(i, static_cast<int>(i % 26000) + 1); },
      [&](int64_t i) { PostWeighIn(db, i); });
  char label[64];
  std::snprintf(label, sizeof label, "RecordWeighIn at %lld tickets", static_cast<long long>(tickets));
  Report(label, c);
}

// Reverses either the ticket the interleaved weigh-ins just posted (a clerk correcting the day's
// ticket) or distinct generated tickets scattered over the whole table (cold pages).
void ReversalAt(int64_t tickets, int postings, bool scattered) {
  zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", {26000, tickets, 0, 0});
  TCoopDB db(kDir + "ours.sqlite3");
  db.LoadTotals();
  zc::TWeighInRecord record;
  std::vector<std::string> posted;
  std::string error;
  const Comparison c = Compare(
      postings,
      [&](int64_t i) { posted.push_back(PostWeighIn(db, i).ticket_no); },
      [&](int64_t i) {
        char old[32];  // 7919 is prime to the table size, so every ticket is another
        std::snprintf(old, sizeof old, "WGH-2025-%07lld",
                      static_cast<long long>(i * 7919 % tickets + 1));
        const std::string ticket = scattered ? old : posted[static_cast<size_t>(i)];
        if (!db.ReverseWeighIn(ticket, "Scale misread", record, error))
          throw std::runtime_error(error);
      });
  char label[64];
  std::snprintf(label, sizeof label, "ReverseWeighIn, %s (bare: weigh-in)",
                scattered ? "old tickets" : "day's tickets");
  Report(label, c);
}

void ChangeLogCost(int postings) {
  const LedgerSize size{26000, 2000000, 0, 0};
  zc::bench::CopyOfGeneratedLedger(kDir + "bare.sqlite3", size);
  zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", size);
  TCoopDB without(kDir + "bare.sqlite3");
  for (const char* trigger : {"farmer_added", "farmer_changed", "farmer_removed", "receipt_added",
                              "receipt_status", "receipt_removed"})
    without.Prepare(std::string("DROP TRIGGER temp.") + trigger + ";").Exec();
  TCoopDB with(kDir + "ours.sqlite3");
  without.LoadTotals();
  with.LoadTotals();
  Report("RecordWeighIn, change log (bare: none)",
         Compare(postings, [&](int64_t i) { PostWeighIn(without, i); },
                 [&](int64_t i) { PostWeighIn(with, i); }));
}

void AdvanceAt(int64_t advances, int postings) {
  const LedgerSize size{26000, 260000, advances, 0};
  zc::bench::CopyOfGeneratedLedger(kDir + "bare.sqlite3", size);
  zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", size);
  RawLedger raw(kDir + "bare.sqlite3");
  BareAdvance bare(raw);
  TCoopDB db(kDir + "ours.sqlite3");
  db.LoadTotals();
  zc::TInputAdvanceRecord record;
  std::string error;
  const Comparison c = Compare(
      postings, [&](int64_t i) { bare.Post(i, static_cast<int>(i % 26000) + 1); },
      [&](int64_t i) {
        if (!db.IssueAdvance({.farmer_id = static_cast<int32_t>(i % 26000) + 1,
                              .advance_kind = "Agro-Input Store",
                              .item_summary = "1x Dairy Meal",
                              .ref_code = "BENCHREF" + std::to_string(i),
                              .amount_kes = 1},
                             record, error))
          throw std::runtime_error(error);
      });
  char label[64];
  std::snprintf(label, sizeof label, "IssueAdvance at %lld advances", static_cast<long long>(advances));
  Report(label, c);
}

void TotalsAt(int64_t tickets) {
  zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", {26000, tickets, 0, 0});
  TCoopDB db(kDir + "ours.sqlite3");
  auto t0 = Clock::now();
  db.LoadTotals();
  const double first_ms = Micros(t0) / 1000;
  std::vector<double> later;
  zc::TWeighInRecord record;
  std::string error;
  for (int i = 0; i < 200; ++i) {
    db.RecordWeighIn({.farmer_id = 1 + i, .gross_weight = 10, .tare_weight = 1}, record, error);
    t0 = Clock::now();
    db.LoadTotals();
    later.push_back(Micros(t0));
  }
  std::printf("LoadTotals at %lld tickets: first call %.1f ms, later calls median %.1f us\n",
              static_cast<long long>(tickets), first_ms, Median(later));
}

std::string WriteStatement(int64_t lines) {
  const std::string path = kDir + "statement_" + std::to_string(lines) + ".csv";
  std::ofstream out(path, std::ios::binary);
  out << "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n";
  for (int64_t i = 0; i < lines; ++i) {
    const std::string farmer = zc::bench::GeneratedFarmerNo(i % 26000);
    const char* suffix = i % 10 < 7 ? "" : (i % 10 < 9 ? "-ADV" : "");
    const std::string account = i % 10 == 9 ? "UNKNOWN" + std::to_string(i) : farmer + suffix;
    out << "QK" << 10000000 + i << ",2026-12-01 10:" << i % 60 << ":00,07" << 10000000 + i
        << ",\"PAYER " << i << "\"," << account << ",\"1," << 100 + i % 900 << ".00\"\r\n";
  }
  return path;
}

void ImportStatements() {
  for (int64_t lines : {25000, 50000, 100000}) {
    const std::string csv = WriteStatement(lines);
    zc::bench::CopyOfGeneratedLedger(kDir + "ours.sqlite3", {26000, 0, 52000, 0});
    TCoopDB db(kDir + "ours.sqlite3");
    int32_t matched = 0, unmatched = 0, skipped = 0;
    std::string error;
    const auto t0 = Clock::now();
    if (!db.ImportPaybillCsv(csv, matched, unmatched, skipped, error)) throw std::runtime_error(error);
    const double ms = Micros(t0) / 1000;
    std::printf("ImportPaybillCsv %6lld lines: %7.0f ms (%.1f us/line; matched %d, open %d)\n",
                static_cast<long long>(lines), ms, ms * 1000 / static_cast<double>(lines), matched,
                unmatched);
  }
}

// Each posting on its own copy of the ledger: shipping on (switched on first, which queues the
// books: timed), shipping off, and off with the outbox's triggers dropped (what the switch read in
// each trigger costs while off).
void ShippingCost(int64_t tickets, int postings) {
  const LedgerSize size{26000, tickets, 0, 0};
  for (const char* copy : {"on.sqlite3", "off.sqlite3", "none.sqlite3"})
    zc::bench::CopyOfGeneratedLedger(kDir + copy, size);
  TCoopDB on(kDir + "on.sqlite3");
  TCoopDB off(kDir + "off.sqlite3");
  TCoopDB none(kDir + "none.sqlite3");
  for (const std::string table : zc::kShippedTables)
    for (const char* event : {"INSERT", "UPDATE"})
      none.Prepare("DROP TRIGGER head_office_" + table + "_" + event + ";").Exec();
  for (TCoopDB* db : {&on, &off, &none}) db->LoadTotals();

  const auto t0 = Clock::now();
  on.SwitchShipping(true);
  const double ms = Micros(t0) / 1000;
  const int64_t rows = on.OutboxWaiting();
  std::printf("SwitchShipping on at %lld tickets: %lld rows queued in %.0f ms (%.0f rows/s)\n",
              static_cast<long long>(tickets), static_cast<long long>(rows), ms,
              static_cast<double>(rows) / (ms / 1000));

  char label[64];
  std::snprintf(label, sizeof label, "Weigh-in, shipping on (bare: off) at %lld", static_cast<long long>(tickets));
  Report(label, Compare(postings, [&](int64_t i) { PostWeighIn(off, i); }, [&](int64_t i) { PostWeighIn(on, i); }));
  std::snprintf(label, sizeof label, "Weigh-in, shipping off (bare: no triggers) at %lld", static_cast<long long>(tickets));
  Report(label, Compare(postings, [&](int64_t i) { PostWeighIn(none, i); }, [&](int64_t i) { PostWeighIn(off, i); }));
}

}  // namespace

int main(int argc, char** argv) {
  const int postings = argc > 1 ? std::atoi(argv[1]) : 2000;
  fs::create_directories(kDir);
  if (argc > 2 && std::string(argv[2]) == "shipping") {
    ShippingCost(1000, postings);
    ShippingCost(2000000, postings);
    fs::remove_all(kDir);
    return 0;
  }
  WeighInAt(1000, postings);
  WeighInAt(2000000, postings);
  ReversalAt(2000000, postings, false);
  ReversalAt(2000000, postings, true);
  ChangeLogCost(postings);
  AdvanceAt(1000000, postings);
  TotalsAt(2000000);
  ImportStatements();
  ShippingCost(1000, postings);
  ShippingCost(2000000, postings);
  fs::remove_all(kDir);
  return 0;
}
