/*
 * Wraps one prepared SQLite statement: the constructor compiles it, then it goes through rounds of
 * binding, stepping and reading columns, with Reset ending a round so that the next can bind
 * afresh. A failed prepare, bind or step is raised as SqliteError with the connection's own
 * message, while an unknown parameter or column name raises a standard exception. Columns are
 * looked up in a list of names filled at the first read and dropped by Reset.
 */
#include "ledger/sqlite_statement.h"

#include <sqlite3.h>

namespace zc {

SqliteError::SqliteError(sqlite3* db, const std::string& what)
    : std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory")),
      code_(db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM) {}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // The persistent flag tells SQLite that the statement will be kept and reused. When this throws,
  // the destructor does not run, but a failed prepare leaves no statement to finalize.
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt_, nullptr) != SQLITE_OK)
    throw SqliteError(db, "Cannot prepare statement");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

int SqliteStatement::ParameterIndex(const char* name) const {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) throw std::logic_error(std::string("Unknown SQL parameter ") + name);
  return index;
}

void SqliteStatement::Bind(const char* name, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so value need only live until this call returns.
  if (sqlite3_bind_text64(stmt_, ParameterIndex(name), value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    throw SqliteError(db_, "Cannot bind parameter");
}

void SqliteStatement::Bind(const char* name, double value) {
  if (sqlite3_bind_double(stmt_, ParameterIndex(name), value) != SQLITE_OK)
    throw SqliteError(db_, "Cannot bind parameter");
}

void SqliteStatement::Bind(const char* name, int64_t value) {
  if (sqlite3_bind_int64(stmt_, ParameterIndex(name), value) != SQLITE_OK)
    throw SqliteError(db_, "Cannot bind parameter");
}

bool SqliteStatement::Step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      throw SqliteError(db_, "Database statement failed");
  }
}

void SqliteStatement::Reset() {
  columns_.clear();
  // The result repeats an error that Step has already raised. A reset alone keeps the old
  // bindings, hence the next call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::ColumnIndex(std::string_view column) const {
  if (columns_.empty()) {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      columns_.emplace_back(name ? name : "");
    }
  }
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == column) return static_cast<int>(i);
  throw std::runtime_error("Query has no column " + std::string(column));
}

std::string SqliteStatement::Text(std::string_view column) const {
  const int i = ColumnIndex(column);
  // The text is fetched before its size, since this call may convert the value and the byte count
  // must be that of the converted text. SQL NULL reads as an empty string.
  const auto* text = sqlite3_column_text(stmt_, i);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

double SqliteStatement::Real(std::string_view column) const {
  return sqlite3_column_double(stmt_, ColumnIndex(column));
}

int64_t SqliteStatement::Int(std::string_view column) const {
  return sqlite3_column_int64(stmt_, ColumnIndex(column));
}

}  // namespace zc
