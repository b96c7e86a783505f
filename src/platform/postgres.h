// A connection to a PostgreSQL server through libpq, with parameterised statements only: every
// value travels as a separate text parameter, never inside the SQL. Statements that take no
// outside value (schema, migrations) run with Execute. Not safe from several threads at once:
// each thread keeps its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace zc {

class PgError : public std::runtime_error {
 public:
  PgError(const std::string& message, std::string sqlstate)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  // The server's five-character error code, "" when the failure was not the server's (the
  // connection broke, or the server could not be reached).
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// A text parameter; nullopt is SQL NULL.
using PgParam = std::optional<std::string>;

// The rows of one statement's result, values as text.
class PgResult {
 public:
  explicit PgResult(pg_result* result);
  ~PgResult();
  PgResult(PgResult&& other) noexcept;
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int Rows() const;
  int Columns() const;
  std::string ColumnName(int column) const;
  bool IsNull(int row, int column) const;
  // The value as text, "" for NULL.
  std::string Text(int row, int column) const;
  int64_t Int(int row, int column) const;
  // The number of rows an INSERT, UPDATE or DELETE touched.
  int64_t Affected() const;

 private:
  pg_result* result_;
};

class PgConnection {
 public:
  // Asked between waits; true ends the call under way with a PgError, closing the connection.
  using StopCheck = std::function<bool()>;

  // Connects with a libpq connection string or URL ("postgresql://user@host:port/db"). Every
  // wait on the server (connecting included) gives up after `timeout` and polls `stop` every
  // 20 ms, so a server that stops answering never holds the caller. Raises PgError when the
  // server cannot be reached or refuses the login. The password, when given apart from the URL,
  // is passed as a connection keyword, never placed in a string that could be logged.
  explicit PgConnection(const std::string& url, const std::string& password = "",
                        std::chrono::milliseconds timeout = std::chrono::seconds(30),
                        StopCheck stop = nullptr);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one or more statements without parameters; raises PgError.
  void Execute(const std::string& sql);
  // Runs one statement with text parameters $1, $2...; raises PgError.
  PgResult Query(const std::string& sql, const std::vector<PgParam>& params = {});

  // Still connected, as far as libpq knows after the last call.
  bool Healthy() const;

 private:
  // Waits until the socket is ready for `for_write` (or reading); raises PgError on timeout or
  // stop, closing the connection.
  void WaitForSocket(bool for_write, std::chrono::steady_clock::time_point deadline);
  PgResult Finish(const std::string& what);
  [[noreturn]] void Fail(const std::string& what, const std::string& sqlstate = "");

  pg_conn* conn_ = nullptr;
  std::chrono::milliseconds timeout_;
  StopCheck stop_;
};

// BEGIN on construction; ROLLBACK on destruction unless Commit ran.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void Commit();

 private:
  PgConnection& connection_;
  bool done_ = false;
};

// A connection URL with any password it carries replaced by "***", for messages and the page.
std::string RedactedPgUrl(std::string_view url);

// Whether a URL or connection string carries a password (a malformed one carries none).
bool PgUrlHasPassword(const std::string& url);

}  // namespace zc
