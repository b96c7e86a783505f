/*
 * Copies a live SQLite database to a file through the online backup API, and puts such a copy back
 * by replacing rows table by table. SnapshotDatabase fills a PrivateFile's temporary file and
 * commits it once SQLite has closed it. RestoreDatabase checks the copy's header, takes a safety
 * snapshot, attaches the copy as bkp_src and runs CopyTable for each listed table inside one
 * transaction. The helpers raise std::runtime_error, which RestoreDatabase turns into its message;
 * the rollback is left to AttachedCopy's destructor, or to RenewShipping on the path where no
 * database existed.
 */
#include "suite/backup/database_snapshot.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ledger/head_office_outbox.h"
#include "platform/text.h"
#include "suite/backup/private_file.h"

namespace zc {

namespace {

constexpr int kRestoreBusyMs = 5000;
constexpr int kSnapshotAttempts = 3;
constexpr size_t kSqliteHeaderSize = 100;
constexpr std::string_view kSqliteMagic = "SQLite format 3";

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The connection, or nothing with SQLite's message in `error`.
Connection Open(const std::string& path, int flags, int busy_ms, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite can hand back a connection even when opening fails, so it is owned before the check and
  // closed on that path too. Its message is copied into error before that happens.
  Connection db(raw);
  if (rc != SQLITE_OK) {
    *error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), busy_ms);
  return db;
}

Statement Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return Statement(stmt);
}

// Runs a statement to its end; raises with SQLite's message on failure.
void Run(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// The first column of every row of `sql`, with `binds` bound to ?1, ?2...
std::vector<std::string> Texts(sqlite3* db, std::string_view sql,
                               std::vector<std::string> binds = {}) {
  Statement stmt = Prepare(db, sql);
  for (size_t i = 0; i < binds.size(); ++i) {
    sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), binds[i].c_str(), -1,
                      SQLITE_TRANSIENT);
  }
  std::vector<std::string> texts;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  // The loop also ends on an error, so anything but SQLITE_DONE raises instead of returning a
  // shortened list.
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  return texts;
}

// Doubles each quote inside the name, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string list;
  for (const std::string& column : columns) {
    if (!list.empty()) list += ", ";
    list += QuoteName(column);
  }
  return list;
}

std::vector<std::string> Columns(sqlite3* db, const std::string& schema,
                                 const std::string& table) {
  return Texts(db, "SELECT name FROM pragma_table_info(?1, ?2)", {table, schema});
}

// The copy's tables (sqlite_sequence last; SQLite's other internal tables, and the copy's
// shipping state, which the live file renews for the restored books, left out).
std::vector<std::string> CopyTables(sqlite3* db) {
  std::vector<std::string> tables;
  bool sequence = false;
  for (std::string& name :
       Texts(db, "SELECT name FROM bkp_src.sqlite_master WHERE type='table'")) {
    const std::string lower = LowerAscii(name);
    if (lower == "sqlite_sequence") {
      sequence = true;
    } else if (!StartsWith(lower, "sqlite_") && !IsShippingStateTable(lower)) {
      tables.push_back(std::move(name));
    }
  }
  // Inserting into AUTOINCREMENT tables changes sqlite_sequence itself, so its rows must be
  // replaced after theirs.
  if (sequence) tables.push_back("sqlite_sequence");
  return tables;
}

// Replaces the rows of `table` with the copy's, by the columns the copy has; raises with a
// message naming the table when the live database lacks it or one of its columns.
void CopyTable(sqlite3* db, const std::string& table) {
  const std::vector<std::string> copy_columns = Columns(db, "bkp_src", table);
  const std::vector<std::string> live_columns = Columns(db, "main", table);
  if (live_columns.empty()) {
    throw std::runtime_error("The backup has a table this ledger lacks: " + table + ".");
  }
  std::string missing;
  for (const std::string& column : copy_columns) {
    bool found = false;
    for (const std::string& live : live_columns) found = found || EqualsIgnoreCase(live, column);
    if (!found) missing += (missing.empty() ? "" : ", ") + column;
  }
  if (!missing.empty()) {
    throw std::runtime_error("The backup's table " + table +
                             " has columns this ledger lacks: " + missing + ".");
  }
  const std::string q = QuoteName(table);
  const std::string columns = ColumnList(copy_columns);
  Run(db, "DELETE FROM main." + q);
  // Naming the columns makes their order irrelevant. A live column the copy lacks gets its default
  // value; where a constraint forbids that, the insert raises and the restore is rolled back.
  Run(db, "INSERT INTO main." + q + " (" + columns + ") SELECT " + columns + " FROM bkp_src." + q);
}

// Attaches the copy to `db` for the lifetime of the object and keeps foreign keys off meanwhile
// (a table's rows are replaced before those of the tables they refer to).
class AttachedCopy {
 public:
  AttachedCopy(sqlite3* db, const std::string& copy_path) : db_(db) {
    Run(db_, "PRAGMA foreign_keys=OFF");
    Statement attach = Prepare(db_, "ATTACH DATABASE ?1 AS bkp_src");
    sqlite3_bind_text(attach.get(), 1, copy_path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~AttachedCopy() {
    // A transaction still open here means the restore did not reach its COMMIT. It is rolled back
    // first because SQLite refuses to detach a database that a transaction is using, and
    // sqlite3_exec would stop there without turning foreign keys on again.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "DETACH DATABASE bkp_src; PRAGMA foreign_keys=ON", nullptr, nullptr,
                 nullptr);
  }
  AttachedCopy(const AttachedCopy&) = delete;
  AttachedCopy& operator=(const AttachedCopy&) = delete;

 private:
  sqlite3* db_;
};

// Checks the copy's header; empty when it looks like a database file.
std::string CheckCopyHeader(const std::string& copy_path) {
  std::ifstream in(copy_path, std::ios::binary);
  char header[kSqliteHeaderSize];
  in.read(header, sizeof(header));
  // A copy that cannot be opened gives a count of 0 and so is reported as incomplete too.
  if (static_cast<size_t>(in.gcount()) < kSqliteHeaderSize) {
    return std::string(kBackupCopyIncompleteMessage);
  }
  if (std::string_view(header, kSqliteMagic.size()) != kSqliteMagic) {
    return std::string(kBackupCopyUnreadableMessage);
  }
  return {};
}

void CopyFileTo(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  PrivateFile out(to);
  std::string chunk(1 << 20, '\0');
  while (in) {
    // The last read may come up short and set the fail state, yet its bytes still count: 2.5 MiB
    // is written as 1, 1 and 0.5 MiB before the loop ends.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.Write(std::string_view(chunk.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) throw std::runtime_error("Cannot read " + from + ".");
  out.Commit();
}

// The restored books are a new run of ids: a new epoch and, when shipping, a fresh outbox.
void RenewShipping(sqlite3* db) {
  Run(db, "BEGIN IMMEDIATE");
  try {
    ShippingRestore shipping(db);
    shipping.Finish();
    Run(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

bool SnapshotDatabase(const std::string& db_path, const std::string& snapshot_path,
                      std::string* error, int lock_wait_ms) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(db_path, ec)) {
    *error = "The database file " + db_path + " does not exist.";
    return false;
  }
  PrivateFile out(snapshot_path);
  std::string message;
  Connection source = Open(db_path, SQLITE_OPEN_READONLY, lock_wait_ms, &message);
  Connection target =
      source ? Open(out.TempPath(), SQLITE_OPEN_READWRITE, lock_wait_ms, &message) : nullptr;
  // Starts as a failure so that a connection that did not open, or a backup that could not start,
  // ends in the error branch below.
  int rc = SQLITE_ERROR;
  for (int attempt = 1; target && attempt <= kSnapshotAttempts; ++attempt) {
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (backup == nullptr) {
      message = sqlite3_errmsg(target.get());
      break;
    }
    // The -1 asks for all remaining pages in one step, so no write by another connection can fall
    // between two steps and force a restart.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE) break;
    message = sqlite3_errstr(rc);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    // Waits 100, 200, then 300 ms; the busy timeout inside each attempt comes on top.
    sqlite3_sleep(100 * attempt);
  }
  // Both connections are closed before Commit flushes the temporary file and renames it over the
  // target.
  target.reset();
  source.reset();
  if (rc != SQLITE_DONE) {
    *error = "Could not take a consistent copy of the database (" + message + ").";
    return false;
  }
  out.Commit();
  return true;
}

bool RestoreDatabase(const std::string& db_path, const std::string& copy_path,
                     std::string* error) {
  *error = CheckCopyHeader(copy_path);
  if (!error->empty()) return false;
  try {
    std::error_code ec;
    std::string message;
    if (!std::filesystem::exists(db_path, ec)) {
      CopyFileTo(copy_path, db_path);
      Connection db = Open(db_path, SQLITE_OPEN_READWRITE, kRestoreBusyMs, &message);
      if (!db) throw std::runtime_error(message);
      RenewShipping(db.get());
      return true;
    }
    if (!SnapshotDatabase(db_path, db_path + ".pre_restore.bak", &message)) {
      *error = "Could not keep a safety copy before restoring: " + message;
      return false;
    }
    Connection db = Open(db_path, SQLITE_OPEN_READWRITE, kRestoreBusyMs, &message);
    if (!db) throw std::runtime_error(message);
    // Declared after db so that it is destroyed before it: the rollback and detach need the
    // connection still open.
    AttachedCopy attached(db.get(), copy_path);
    // Taking the write lock up front means a busy database fails here, before any row is touched.
    Run(db.get(), "BEGIN IMMEDIATE");
    // Works on the same connection within the transaction, so what it changes there is committed
    // or rolled back with the rows.
    ShippingRestore shipping(db.get());
    for (const std::string& table : CopyTables(db.get())) CopyTable(db.get(), table);
    shipping.Finish();
    Run(db.get(), "COMMIT");
    return true;
  } catch (const std::runtime_error& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace zc
