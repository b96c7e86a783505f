// A prepared SQLite statement with named parameters and columns read by name.
// Owned by one connection; not safe from several threads at once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// From <sqlite3.h>, which only the ledger's own sources include.
struct sqlite3;
struct sqlite3_stmt;

namespace zc {

// An unexpected database failure; ledger operations let it propagate after rolling back.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(sqlite3* db, const std::string& what);
  int code() const { return code_; }

 private:
  int code_;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // name is the parameter as written in the SQL, for example ":nm".
  void Bind(const char* name, std::string_view value);
  void Bind(const char* name, double value);
  void Bind(const char* name, int64_t value);
  void Bind(const char* name, int value) { Bind(name, static_cast<int64_t>(value)); }

  // Advances to the next row: true when a row is available, false when done.
  bool Step();
  // Ends the current use: the statement holds no read lock afterwards and has no bindings.
  void Reset();

  // Columns by name (raises when the query has no such column).
  std::string Text(std::string_view column) const;
  double Real(std::string_view column) const;
  int64_t Int(std::string_view column) const;

 private:
  int ParameterIndex(const char* name) const;
  int ColumnIndex(std::string_view column) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  // Column names, read once per use of the statement (a schema change may re-prepare it).
  mutable std::vector<std::string> columns_;
};

}  // namespace zc
