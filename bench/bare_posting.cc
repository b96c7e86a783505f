/*
 * Posts weigh-ins and advances straight through SQLite, each as one transaction of four prepared
 * statements: begin, update the farmer, insert the row, commit. RawLedger owns the connection and
 * the statements prepared on it, while the two posting classes keep a reference to it and borrowed
 * statement pointers, so it must outlive them. They prepare once in their constructors and
 * afterwards just bind and run. Errors from preparing or stepping surface as exceptions.
 */
#include "bare_posting.h"

#include <stdexcept>

namespace zc::bench {

RawLedger::RawLedger(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
  // WAL with synchronous=NORMAL means a commit does not wait for a disk sync of the log. The
  // negative cache size counts KiB (about 8 MB), and the mapping is 32 MiB. Apart from the journal
  // mode, which stays with the file, these settings belong to this connection.
  sqlite3_exec(db_,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;"
               " PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000;"
               " PRAGMA foreign_keys=ON;",
               nullptr, nullptr, nullptr);
}

RawLedger::~RawLedger() {
  // Finalized first, because sqlite3_close refuses to close a connection that still has
  // statements.
  for (auto* s : statements_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

// The returned statement stays owned by this object, so callers must not finalize it.
sqlite3_stmt* RawLedger::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  statements_.push_back(s);
  return s;
}

// For statements that return no rows: a row counts as failure here, as does a lock still held
// after the busy timeout. The reset readies the statement for its next use and keeps its bindings.
void RawLedger::Run(sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_reset(s);
}

// The fixed weigh-in is consistent: 25.4 - 2.2 = 23.2 net, times 50 = 1160 gross, less 69.6 levy =
// 1090.4 credited. BEGIN IMMEDIATE takes the write lock at once, not at the update.
BareWeighIn::BareWeighIn(RawLedger& raw)
    : raw_(raw),
      begin_(raw.Prepare("BEGIN IMMEDIATE;")),
      update_(raw.Prepare(
          "UPDATE farmers SET total_net_qty = total_net_qty + ?1,"
          " accrued_earnings_kes = accrued_earnings_kes + ?2 WHERE id = ?3;")),
      insert_(raw.Prepare(
          "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
          " quality_grade, quality_metric, gross_weight, tare_weight, net_qty,"
          " rate_per_unit_kes, gross_value_kes, levy_kes, net_credited_kes,"
          " cumulative_qty_after, accrued_after_kes, notes, created_at) VALUES (?1, ?2,"
          " '2026-12-15', 'Morning AM', 'GRADE_A', '', 25.4, 2.2, 23.2, 50, 1160, 69.6, 1090.4,"
          " 0, 0, '', '2026-12-15 07:00:00');")),
      commit_(raw.Prepare("COMMIT;")) {}

void BareWeighIn::Post(int64_t n, int farmer_id) {
  raw_.Run(begin_);
  // These two must match the net quantity and credit written as literals in the insert.
  sqlite3_bind_double(update_, 1, 23.2);
  sqlite3_bind_double(update_, 2, 1090.4);
  sqlite3_bind_int(update_, 3, farmer_id);
  raw_.Run(update_);
  const std::string ticket = "BARE-" + std::to_string(n);
  // SQLITE_TRANSIENT makes SQLite copy the text, since the binding outlives this local string.
  sqlite3_bind_text(insert_, 1, ticket.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert_, 2, farmer_id);
  raw_.Run(insert_);
  raw_.Run(commit_);
}

BareAdvance::BareAdvance(RawLedger& raw)
    : raw_(raw),
      begin_(raw.Prepare("BEGIN IMMEDIATE;")),
      update_(raw.Prepare(
          "UPDATE farmers SET open_advances_kes = open_advances_kes + ?1 WHERE id = ?2;")),
      insert_(raw.Prepare(
          "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary,"
          " ref_code, amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at)"
          " VALUES (?1, ?2, 'Agro-Input Store', '1x Dairy Meal', ?1, 1, 0, 0,"
          " '2026-12-15 09:00:00');")),
      commit_(raw.Prepare("COMMIT;")) {}

void BareAdvance::Post(int64_t n, int farmer_id) {
  raw_.Run(begin_);
  sqlite3_bind_double(update_, 1, 1);
  sqlite3_bind_int(update_, 2, farmer_id);
  raw_.Run(update_);
  const std::string voucher = "BARE-" + std::to_string(n);
  // Parameter 1 appears twice in the insert, so n = 7 puts BARE-7 in both voucher_no and ref_code.
  sqlite3_bind_text(insert_, 1, voucher.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert_, 2, farmer_id);
  raw_.Run(insert_);
  raw_.Run(commit_);
}

}  // namespace zc::bench
