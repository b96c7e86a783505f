#include "ledger/coop_db.h"

#include <sqlite3.h>

#include <cmath>

#include "platform/files.h"

namespace zc {

namespace {

// Applied before any transaction so that the journal-mode change takes effect.
constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
    "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000; "
    "PRAGMA foreign_keys=ON;";

// Tables are created when missing and never altered.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS coop_settings ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " coop_name TEXT NOT NULL, coop_type TEXT NOT NULL, tagline TEXT NOT NULL,"
    " address_line TEXT NOT NULL, phone_email TEXT NOT NULL, coop_reg_info TEXT NOT NULL,"
    " paybill_bank_info TEXT NOT NULL, produce_name TEXT NOT NULL, unit_name TEXT NOT NULL,"
    " unit_short TEXT NOT NULL, quality_metric_label TEXT NOT NULL, levy_label TEXT NOT NULL,"
    " route_zone_label TEXT NOT NULL, base_rate_kes REAL NOT NULL DEFAULT 50.0,"
    " levy_per_unit_kes REAL NOT NULL DEFAULT 3.0, max_advance_pct REAL NOT NULL DEFAULT 75.0,"
    " receipt_footer TEXT NOT NULL, logo_data_uri TEXT NOT NULL, brand_color TEXT NOT NULL,"
    " sign1_title TEXT NOT NULL, sign2_title TEXT NOT NULL, sign3_title TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS farmers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, farmer_no TEXT NOT NULL UNIQUE,"
    " full_name TEXT NOT NULL, phone TEXT NOT NULL, route_zone TEXT NOT NULL,"
    " bank_mpesa_info TEXT NOT NULL, shares_kes REAL NOT NULL DEFAULT 0,"
    " total_net_qty REAL NOT NULL DEFAULT 0, accrued_earnings_kes REAL NOT NULL DEFAULT 0,"
    " open_advances_kes REAL NOT NULL DEFAULT 0, created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS weigh_ins ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, ticket_no TEXT NOT NULL UNIQUE,"
    " farmer_id INTEGER NOT NULL REFERENCES farmers(id), delivery_date TEXT NOT NULL,"
    " session_name TEXT NOT NULL, quality_grade TEXT NOT NULL, quality_metric TEXT NOT NULL,"
    " gross_weight REAL NOT NULL, tare_weight REAL NOT NULL, net_qty REAL NOT NULL,"
    " rate_per_unit_kes REAL NOT NULL, gross_value_kes REAL NOT NULL, levy_kes REAL NOT NULL,"
    " net_credited_kes REAL NOT NULL, cumulative_qty_after REAL NOT NULL,"
    " accrued_after_kes REAL NOT NULL, notes TEXT NOT NULL, created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS input_advances ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, voucher_no TEXT NOT NULL UNIQUE,"
    " farmer_id INTEGER NOT NULL REFERENCES farmers(id), advance_kind TEXT NOT NULL,"
    " item_summary TEXT NOT NULL, ref_code TEXT NOT NULL, amount_kes REAL NOT NULL,"
    " open_advances_after_kes REAL NOT NULL, accrued_at_issue_kes REAL NOT NULL,"
    " created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS farmer_payouts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, voucher_no TEXT NOT NULL UNIQUE,"
    " farmer_id INTEGER NOT NULL REFERENCES farmers(id), payment_mode TEXT NOT NULL,"
    " ref_code TEXT NOT NULL, gross_accrued_kes REAL NOT NULL,"
    " advances_recovered_kes REAL NOT NULL, share_retained_kes REAL NOT NULL,"
    " net_paid_kes REAL NOT NULL, shares_after_kes REAL NOT NULL,"
    " open_advances_after_kes REAL NOT NULL, notes TEXT NOT NULL, created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS mpesa_unmatched ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, ref_code TEXT NOT NULL UNIQUE,"
    " sender_phone TEXT NOT NULL, sender_name TEXT NOT NULL, acct_hint TEXT NOT NULL,"
    " amount_kes REAL NOT NULL, tx_time TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'OPEN');",

    "CREATE TABLE IF NOT EXISTS route_intakes ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, intake_date TEXT NOT NULL,"
    " session_shift TEXT NOT NULL, route_name TEXT NOT NULL, transporter_name TEXT NOT NULL,"
    " route_weighed_kg REAL NOT NULL DEFAULT 0, plant_received_kg REAL NOT NULL DEFAULT 0,"
    " variance_kg REAL NOT NULL DEFAULT 0, shrinkage_pct REAL NOT NULL DEFAULT 0,"
    " rate_per_kg REAL NOT NULL DEFAULT 0, transporter_pay_kes REAL NOT NULL DEFAULT 0,"
    " status TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS bonus_runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, run_date TEXT NOT NULL,"
    " period_label TEXT NOT NULL, bonus_rate_per_kg REAL NOT NULL DEFAULT 0,"
    " eligible_farmers INTEGER NOT NULL DEFAULT 0, total_kg REAL NOT NULL DEFAULT 0,"
    " total_bonus_kes REAL NOT NULL DEFAULT 0, notes TEXT NOT NULL DEFAULT '');",

    // Which weigh-in or advance row reverses which (ids of weigh_ins for 'weigh_in', of
    // input_advances for 'advance'); each row is reversed at most once.
    "CREATE TABLE IF NOT EXISTS ledger_reversals ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL CHECK (kind IN ('weigh_in','advance')),"
    " original_id INTEGER NOT NULL, reversal_id INTEGER NOT NULL, reason TEXT NOT NULL,"
    " created_at TEXT NOT NULL, UNIQUE (kind, original_id), UNIQUE (kind, reversal_id));",

    // The duplicate-reference guard looks codes up by UPPER(ref_code); without these indexes
    // every advance, payout and statement line would scan three tables.
    "CREATE INDEX IF NOT EXISTS input_advances_ref_upper ON input_advances (UPPER(ref_code));",
    "CREATE INDEX IF NOT EXISTS farmer_payouts_ref_upper ON farmer_payouts (UPPER(ref_code));",
    "CREATE INDEX IF NOT EXISTS mpesa_unmatched_ref_upper ON mpesa_unmatched (UPPER(ref_code));",
    // A route reconciliation sums one day's tickets and a farmer statement lists one farmer's;
    // without these both would scan every ticket ever posted.
    "CREATE INDEX IF NOT EXISTS weigh_ins_delivery_date ON weigh_ins (delivery_date);",
    "CREATE INDEX IF NOT EXISTS weigh_ins_farmer ON weigh_ins (farmer_id);",

    // Which farmer each paybill receipt was applied to and how it was split; mpesa_unmatched
    // keeps no farmer. Receipts applied before this table existed have no row here.
    "CREATE TABLE IF NOT EXISTS paybill_applications (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " receipt_id INTEGER NOT NULL UNIQUE REFERENCES mpesa_unmatched(id),"
    " farmer_id INTEGER NOT NULL REFERENCES farmers(id), to_advances_kes REAL NOT NULL,"
    " to_shares_kes REAL NOT NULL, by_hand INTEGER NOT NULL, created_at TEXT NOT NULL);",
    // A farmer's account reads one farmer's rows of every table; the day summary reads one
    // day's vouchers.
    "CREATE INDEX IF NOT EXISTS paybill_applications_farmer ON paybill_applications (farmer_id);",
    "CREATE INDEX IF NOT EXISTS input_advances_farmer ON input_advances (farmer_id);",
    "CREATE INDEX IF NOT EXISTS farmer_payouts_farmer ON farmer_payouts (farmer_id);",
    "CREATE INDEX IF NOT EXISTS input_advances_created ON input_advances (created_at);",
    "CREATE INDEX IF NOT EXISTS farmer_payouts_created ON farmer_payouts (created_at);",

    // Settings added after coop_settings, whose columns stay as they are: one row, id 1.
    "CREATE TABLE IF NOT EXISTS coop_options (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " sms_receipts INTEGER NOT NULL DEFAULT 0);",
    "INSERT OR IGNORE INTO coop_options (id) VALUES (1);",

    // The SMS receipt outbox, one row per weigh-in that had a receipt queued, keyed by the
    // weigh-in's id (see sms_receipts.cc; no foreign key: the row is written in the weigh-in's
    // own transaction, and the check would cost every weigh-in a lookup): the phone and text as queued, the state, the tries made, when the next
    // try is due (Unix milliseconds), the last try's error and the local times of the queueing
    // and the last change.
    "CREATE TABLE IF NOT EXISTS sms_receipts ("
    " weigh_in_id INTEGER PRIMARY KEY, phone TEXT NOT NULL,"
    " message TEXT NOT NULL, state TEXT NOT NULL"
    " CHECK (state IN ('pending','sent','failed','skipped','cancelled')),"
    " tries INTEGER NOT NULL DEFAULT 0, next_attempt_ms INTEGER NOT NULL DEFAULT 0,"
    " last_error TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);",
    // The sender looks for due receipts among the pending ones only.
    "CREATE INDEX IF NOT EXISTS sms_receipts_due ON sms_receipts (next_attempt_ms)"
    " WHERE state = 'pending';",

    // The weighing indicator the weigh-in form reads; an empty port is no scale.
    "CREATE TABLE IF NOT EXISTS scale_options (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " port TEXT NOT NULL DEFAULT '', baud INTEGER NOT NULL DEFAULT 9600,"
    " protocol TEXT NOT NULL DEFAULT 'status_csv');",
    "INSERT OR IGNORE INTO scale_options (id) VALUES (1);",
    // Where each weigh-in's gross weight came from, written in the weigh-in's own transaction
    // and keyed by its id; tickets posted before this table existed have no row.
    "CREATE TABLE IF NOT EXISTS weigh_in_sources (weigh_in_id INTEGER PRIMARY KEY,"
    " gross_source TEXT NOT NULL CHECK (gross_source IN ('scale','typed')));",
    // The identities of actions replayed from phones (see replayed_actions.cc), each written in
    // the transaction of the posting it applied; kept for 30 days.
    "CREATE TABLE IF NOT EXISTS replayed_actions (action_id TEXT PRIMARY KEY,"
    " applied_at TEXT NOT NULL);",
};

}  // namespace

TCoopDB::TCoopDB(const std::string& path) : path_(path) {
  CreateParentFolders(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) !=
      SQLITE_OK) {
    SqliteError error(db_, "Cannot open database " + path);
    sqlite3_close(db_);
    throw error;
  }
  try {
    ApplyConnectionSettings();
    EnsureSchema();
    SeedSettings();
    change_run_ = InstallChangeLog(db_);
    checkpointer_.Start(db_, path);
  } catch (...) {
    statements_.clear();
    sqlite3_close(db_);
    throw;
  }
}

TCoopDB::~TCoopDB() { Close(); }

void TCoopDB::Close() {
  if (!db_) return;
  checkpointer_.Stop();
  checkpointer_.Join();
  statements_.clear();
  // Results ignored: a failed checkpoint leaves the log for the next start to replay.
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA optimize;", nullptr, nullptr,
               nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

void TCoopDB::ApplyConnectionSettings() {
  // The result is ignored: a file system that refuses WAL keeps the default journal.
  sqlite3_exec(db_, kConnectionSettings, nullptr, nullptr, nullptr);
}

int32_t TCoopDB::LastInsertId() const {
  return static_cast<int32_t>(sqlite3_last_insert_rowid(db_));
}

void TCoopDB::ExecBatch(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw SqliteError(db_, "Cannot update the database schema");
}

void TCoopDB::EnsureSchema() {
  WriteTransaction txn(*this);
  for (const char* table : kSchema) ExecBatch(table);
  CreateHeadOfficeOutbox(db_);
  txn.Commit();
}

TCoopDB::Query::Query(SqliteStatement* cached, bool* in_use, std::unique_ptr<SqliteStatement> owned)
    : stmt_(cached ? cached : owned.get()), in_use_(in_use), owned_(std::move(owned)) {}

TCoopDB::Query::Query(Query&& other) noexcept
    : stmt_(other.stmt_),
      in_use_(other.in_use_),
      owned_(std::move(other.owned_)),
      has_row_(other.has_row_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

TCoopDB::Query::~Query() {
  if (!stmt_) return;
  stmt_->Reset();
  if (in_use_) *in_use_ = false;
}

void TCoopDB::Query::Exec() {
  while (stmt_->Step()) {
  }
  has_row_ = false;
}

TCoopDB::Query TCoopDB::Prepare(std::string_view sql) {
  auto it = statements_.find(sql);
  const bool inserted = it == statements_.end();
  if (inserted) it = statements_.try_emplace(std::string(sql)).first;
  CachedStatement& entry = it->second;
  if (inserted) {
    try {
      entry.stmt = std::make_unique<SqliteStatement>(db_, sql);
    } catch (...) {
      statements_.erase(it);
      throw;
    }
  }
  // The same text already in use further up the call stack gets a statement of its own.
  if (entry.in_use) return Query(nullptr, nullptr, std::make_unique<SqliteStatement>(db_, sql));
  entry.in_use = true;
  return Query(entry.stmt.get(), &entry.in_use, nullptr);
}

TCoopDB::Query TCoopDB::OpenQuery(std::string_view sql) {
  Query query = Prepare(sql);
  try {
    query.Next();
  } catch (const SqliteError&) {
    query.stmt_->Reset();
    query.Next();
  }
  return query;
}

bool IsLedgerNumber(double value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxLedgerMagnitude;
}

void TCoopDB::ForgetCachesIfChangedElsewhere() {
  const int64_t version = OpenQuery("PRAGMA data_version;").Int("data_version");
  if (version == data_version_) return;
  data_version_ = version;
  settings_.reset();
  tally_.reset();
}

TCoopDB::ReadSnapshot::ReadSnapshot(TCoopDB& db)
    : db_(db), began_(sqlite3_get_autocommit(db.db_) != 0) {
  if (began_) db_.Prepare("BEGIN;").Exec();
}

TCoopDB::ReadSnapshot::~ReadSnapshot() {
  if (began_ && !sqlite3_get_autocommit(db_.db_))
    sqlite3_exec(db_.db_, "COMMIT;", nullptr, nullptr, nullptr);
}

TCoopDB::WriteTransaction::WriteTransaction(TCoopDB& db) : db_(db) {
  db_.Prepare("BEGIN IMMEDIATE;").Exec();
  db_.ForgetCachesIfChangedElsewhere();
}

TCoopDB::WriteTransaction::~WriteTransaction() {
  if (done_) return;
  db_.pending_action_id_.clear();  // rolled back: the action was not applied
  if (sqlite3_get_autocommit(db_.db_)) return;
  sqlite3_exec(db_.db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

void TCoopDB::WriteTransaction::Commit() {
  db_.RecordPendingAction();
  db_.Prepare("COMMIT;").Exec();
  done_ = true;
  if (db_.tally_) *db_.tally_ += change_;
}

}  // namespace zc
