/*
 * Turns ledger writes into a numbered queue that a shipper can read, resume and acknowledge.
 * Triggers append a row's table and id while the shipping flag is on; ReadOutbox hands out entries
 * past a given seq, and AcknowledgeOutbox deletes them once the caller names the current epoch.
 * Switching on and restoring both requeue the whole books. The epoch and the AUTOINCREMENT
 * sequence tie these paths together: an acknowledgement counts only within one epoch, and seq
 * keeps rising across requeues and restores.
 */
#include "ledger/head_office_outbox.h"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <stdexcept>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// Safe to run on every open: the CHECK and INSERT OR IGNORE keep exactly the one options row with
// its current values. AUTOINCREMENT matters because acknowledged rows are deleted; a plain rowid
// could start again at 1 once the table is empty.
constexpr const char* kOutboxTables =
    "CREATE TABLE IF NOT EXISTS head_office_options (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " shipping INTEGER NOT NULL DEFAULT 0, epoch TEXT NOT NULL DEFAULT '',"
    " snapshot_seq INTEGER NOT NULL DEFAULT 0);"
    "INSERT OR IGNORE INTO head_office_options (id) VALUES (1);"
    "CREATE TABLE IF NOT EXISTS head_office_outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " table_name TEXT NOT NULL, row_id INTEGER NOT NULL);";

// The switch is read in each trigger's WHEN: one lookup in a one-row table per posted row,
// and a schema that never changes with it (creating and dropping the triggers instead would
// also invalidate every prepared statement of every connection at each switch).
constexpr const char* kWhenShipping = " WHEN (SELECT shipping FROM head_office_options WHERE id = 1)";

// Runs several statements in turn and stops at the first failure; the earlier ones stay applied
// unless the caller's transaction is rolled back.
void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw SqliteError(db, "Cannot update the head-office outbox");
}

// The statement must name its result column v. No row reads as 0, which callers use for a sequence
// that has not started.
int64_t QueryInt(sqlite3* db, const char* sql) {
  SqliteStatement stmt(db, sql);
  return stmt.Step() ? stmt.Int("v") : 0;
}

// A file made before snapshot_seq existed may be part-way through shipping its books: until
// everything queued so far has gone, its snapshot is not complete.
void AddSnapshotSeqWhenMissing(sqlite3* db) {
  if (QueryInt(db,
               "SELECT COUNT(*) AS v FROM pragma_table_info('head_office_options', 'main')"
               " WHERE name = 'snapshot_seq';") == 1)
    return;
  Exec(db,
       "ALTER TABLE main.head_office_options ADD COLUMN snapshot_seq INTEGER NOT NULL DEFAULT 0;"
       "UPDATE head_office_options SET snapshot_seq ="
       " (SELECT COALESCE(MAX(seq), 0) FROM head_office_outbox);");
}

// IF NOT EXISTS leaves a trigger already in the file as it is, so a changed body reaches existing
// files only if the old trigger is dropped or the name changes.
std::string OutboxSchema() {
  std::string sql = kOutboxTables;
  for (const std::string table : kShippedTables) {
    for (const std::string event : {"INSERT", "UPDATE"}) {
      sql += "CREATE TRIGGER IF NOT EXISTS head_office_" + table + "_" + event + " AFTER " +
             event + " ON " + table + kWhenShipping +
             " BEGIN INSERT INTO head_office_outbox (table_name, row_id) VALUES ('" + table +
             "', NEW.id); END;";
    }
  }
  return sql;
}

}  // namespace

// The tables come first: the column check needs head_office_options to exist, and a new file
// already has snapshot_seq by then.
void CreateHeadOfficeOutbox(sqlite3* db) {
  Exec(db, OutboxSchema());
  AddSnapshotSeqWhenMissing(db);
}

bool IsShippingStateTable(std::string_view table) {
  return table == "head_office_options" || table == "head_office_outbox";
}

// With the sequence at 40 and 100 rows in the books, the entries take 41 to 140 and snapshot_seq
// becomes 140; with empty books it becomes 40. The sequence has no row before the first insert,
// hence the fallback to 0.
void QueueAllBooks(sqlite3* db) {
  for (const std::string table : kShippedTables) {
    Exec(db, "INSERT INTO head_office_outbox (table_name, row_id) SELECT '" + table + "', id FROM " +
                 table + " ORDER BY id;");
  }
  Exec(db,
       "UPDATE head_office_options SET snapshot_seq = COALESCE((SELECT seq FROM main.sqlite_sequence"
       " WHERE name = 'head_office_outbox'), 0);");
}

std::string NewCentreEpoch() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The system's random source failed.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string epoch;
  // High half first, so byte 0xA7 gives "a7" and 16 bytes give 32 digits.
  for (const unsigned char b : bytes) {
    epoch += kHex[b >> 4];
    epoch += kHex[b & 0xf];
  }
  return epoch;
}

ShippingRestore::ShippingRestore(sqlite3* db) : db_(db) {
  has_tables_ = QueryInt(db_,
                         "SELECT COUNT(*) AS v FROM main.sqlite_master"
                         " WHERE type = 'table' AND name = 'head_office_options';") == 1;
  if (!has_tables_) return;
  AddSnapshotSeqWhenMissing(db_);
  was_shipping_ = QueryInt(db_, "SELECT shipping AS v FROM head_office_options WHERE id = 1;") != 0;
  // Read before the copy, which may overwrite sqlite_sequence.
  last_seq_ = QueryInt(db_,
                       "SELECT seq AS v FROM main.sqlite_sequence WHERE name = 'head_office_outbox';");
  Exec(db_, "UPDATE head_office_options SET shipping = 0;");
}

void ShippingRestore::Finish() {
  if (!has_tables_) return;
  // The restored sqlite_sequence may have rewound the outbox's; put it back so no seq repeats.
  Exec(db_,
       "DELETE FROM head_office_outbox;"
       "DELETE FROM main.sqlite_sequence WHERE name = 'head_office_outbox';"
       "INSERT INTO main.sqlite_sequence (name, seq) VALUES ('head_office_outbox', " +
           std::to_string(last_seq_) + ");");
  SqliteStatement renew(db_, "UPDATE head_office_options SET epoch = :e, shipping = :s;");
  renew.Bind(":e", NewCentreEpoch());
  renew.Bind(":s", was_shipping_ ? 1 : 0);
  renew.Step();
  // Comes after the sequence is put back, so the requeued books are numbered from last_seq_ + 1.
  if (was_shipping_) QueueAllBooks(db_);
}

// ---- TCoopDB's side ----

bool TCoopDB::ShippingOn() {
  return OpenQuery("SELECT shipping FROM head_office_options WHERE id = 1;").Int("shipping") != 0;
}

void TCoopDB::SwitchShipping(bool on) {
  WriteTransaction txn(*this);
  // An unchanged switch must not requeue the whole books. Switching off keeps the entries already
  // waiting.
  if (on == ShippingOn()) return;
  if (on) {
    // Postings made while off were not queued: the whole of the books goes (again), first.
    Prepare("DELETE FROM head_office_outbox;").Exec();
    QueueAllBooks(db_);
    EnsureCentreEpoch();
  }
  Prepare("UPDATE head_office_options SET shipping = :s WHERE id = 1;").Bind(":s", on ? 1 : 0).Exec();
  txn.Commit();
}

std::string TCoopDB::CentreEpoch() {
  {
    Query q = OpenQuery("SELECT epoch FROM head_office_options WHERE id = 1;");
    if (std::string epoch = q.Text("epoch"); !epoch.empty()) return epoch;
  }
  WriteTransaction txn(*this);
  std::string epoch = EnsureCentreEpoch();
  txn.Commit();
  return epoch;
}

// Call inside a write transaction. It looks again because another connection may have stored an
// epoch since CentreEpoch's first read.
std::string TCoopDB::EnsureCentreEpoch() {
  std::string epoch = OpenQuery("SELECT epoch FROM head_office_options WHERE id = 1;").Text("epoch");
  if (!epoch.empty()) return epoch;
  epoch = NewCentreEpoch();
  Prepare("UPDATE head_office_options SET epoch = :e WHERE id = 1;").Bind(":e", epoch).Exec();
  return epoch;
}

TOutboxBatch TCoopDB::ReadOutbox(int64_t after_seq, int32_t limit) {
  CentreEpoch();  // made first: the snapshot cannot write
  ReadSnapshot snapshot(*this);
  TOutboxBatch batch;
  // Read again inside the snapshot, so a restore in between cannot pair an old epoch with new
  // entries.
  batch.epoch = OpenQuery("SELECT epoch FROM head_office_options WHERE id = 1;").Text("epoch");
  Query q = Prepare(
      "SELECT seq, table_name, row_id FROM head_office_outbox WHERE seq > :after"
      " ORDER BY seq LIMIT :limit;");
  q.Bind(":after", after_seq).Bind(":limit", limit);
  while (q.Next()) batch.entries.push_back({q.Int("seq"), q.Text("table_name"), q.Int("row_id")});
  return batch;
}

bool TCoopDB::AcknowledgeOutbox(std::string_view epoch, int64_t up_to_seq) {
  WriteTransaction txn(*this);
  // After a restore an old acknowledgement deletes nothing, and false tells the caller its epoch
  // is out of date.
  if (EnsureCentreEpoch() != epoch) return false;
  Prepare("DELETE FROM head_office_outbox WHERE seq <= :seq;").Bind(":seq", up_to_seq).Exec();
  txn.Commit();
  return true;
}

int64_t TCoopDB::OutboxWaiting() {
  return OpenQuery("SELECT COUNT(*) AS n FROM head_office_outbox;").Int("n");
}

}  // namespace zc
