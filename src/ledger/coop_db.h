// TCoopDB: the co-op ledger over one SQLite file and one connection.
// Owned by the host for the whole run. Not safe from several threads: callers run its
// operations one at a time (the API serialises them under its ledger lock).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ledger/sqlite_statement.h"

namespace zc {

class TCoopDB {
 public:
  // Creates the folder when missing, opens or creates the file, applies the connection
  // settings, brings the schema up to date and seeds the settings row.
  // Raises SqliteError when the database cannot be opened or the schema cannot be created.
  explicit TCoopDB(const std::string& path);
  // Checkpoints the write-ahead log (TRUNCATE), optimises and closes the file.
  ~TCoopDB();
  TCoopDB(const TCoopDB&) = delete;
  TCoopDB& operator=(const TCoopDB&) = delete;

  const std::string& path() const { return path_; }

  // One use of a prepared statement. Statements are cached by their SQL text and reused; the
  // statement is reset when the Query ends, so no read keeps a transaction open behind it.
  class Query {
   public:
    Query(Query&& other) noexcept;
    ~Query();
    Query& operator=(Query&&) = delete;

    template <typename T>
    Query& Bind(const char* name, T value) {
      stmt_->Bind(name, value);
      return *this;
    }
    // Steps to the next row; returns whether there is one.
    bool Next() { return has_row_ = stmt_->Step(); }
    bool Eof() const { return !has_row_; }
    // Runs a statement that returns no rows.
    void Exec();

    std::string Text(std::string_view column) const { return stmt_->Text(column); }
    double Real(std::string_view column) const { return stmt_->Real(column); }
    int64_t Int(std::string_view column) const { return stmt_->Int(column); }

   private:
    friend class TCoopDB;
    Query(SqliteStatement* cached, bool* in_use, std::unique_ptr<SqliteStatement> owned);

    SqliteStatement* stmt_;
    bool* in_use_;  // the cache entry's flag, or null for an uncached statement
    std::unique_ptr<SqliteStatement> owned_;
    bool has_row_ = false;
  };

  Query Prepare(std::string_view sql);
  // A complete read query positioned on its first row (Eof() when empty). A failed first
  // step is retried once; the second failure propagates.
  Query OpenQuery(std::string_view sql);

  // One write operation: BEGIN IMMEDIATE on construction, COMMIT on Commit(), and ROLLBACK when
  // it ends uncommitted (a refusal or an exception), so nothing half-posted survives.
  class WriteTransaction {
   public:
    explicit WriteTransaction(TCoopDB& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void Commit();

   private:
    TCoopDB& db_;
    bool done_ = false;
  };

 private:
  struct CachedStatement {
    std::unique_ptr<SqliteStatement> stmt;
    bool in_use = false;
  };

  void ApplyConnectionSettings();
  void EnsureSchema();
  void ExecBatch(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CachedStatement> statements_;
};

}  // namespace zc
