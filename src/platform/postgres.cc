#include "platform/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <utility>

namespace zc {

namespace {

constexpr int kPollSliceMs = 20;

std::string TrimmedMessage(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

PgResult::PgResult(pg_result* result) : result_(result) {}
PgResult::~PgResult() { PQclear(result_); }
PgResult::PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

int PgResult::Rows() const { return PQntuples(result_); }
int PgResult::Columns() const { return PQnfields(result_); }
std::string PgResult::ColumnName(int column) const { return PQfname(result_, column); }
bool PgResult::IsNull(int row, int column) const { return PQgetisnull(result_, row, column); }
std::string PgResult::Text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}
int64_t PgResult::Int(int row, int column) const {
  return IsNull(row, column) ? 0 : std::stoll(Text(row, column));
}
int64_t PgResult::Affected() const {
  const char* count = PQcmdTuples(result_);
  return count && *count ? std::stoll(count) : 0;
}

PgConnection::PgConnection(const std::string& url, const std::string& password,
                           std::chrono::milliseconds timeout, StopCheck stop)
    : timeout_(timeout), stop_(std::move(stop)) {
  std::vector<const char*> keys = {"dbname", "application_name"};
  std::vector<const char*> values = {url.c_str(), "zarvo-coop"};
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keys.data(), values.data(), /*expand_dbname=*/1);
  if (!conn_) throw PgError("Out of memory connecting to PostgreSQL", "");
  // The server's notices ("already exists, skipping") are not errors; libpq would print them.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  if (PQstatus(conn_) == CONNECTION_BAD) Fail("Cannot connect to PostgreSQL");
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    switch (PQconnectPoll(conn_)) {
      case PGRES_POLLING_OK:
        if (PQsetnonblocking(conn_, 1) != 0) Fail("Cannot connect to PostgreSQL");
        return;
      case PGRES_POLLING_FAILED:
        Fail("Cannot connect to PostgreSQL");
      case PGRES_POLLING_WRITING:
        WaitForSocket(true, deadline);
        break;
      default:
        WaitForSocket(false, deadline);
        break;
    }
  }
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

bool PgConnection::Healthy() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgConnection::Fail(const std::string& what, const std::string& sqlstate) {
  std::string message = what;
  if (conn_) {
    const std::string detail = TrimmedMessage(PQerrorMessage(conn_));
    if (!detail.empty()) message += ": " + detail;
    PQfinish(conn_);
    conn_ = nullptr;
  }
  throw PgError(message, sqlstate);
}

void PgConnection::WaitForSocket(bool for_write, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stop_ && stop_()) Fail("Stopped while waiting for PostgreSQL");
    if (std::chrono::steady_clock::now() >= deadline) Fail("PostgreSQL did not answer in time");
    pollfd fd{PQsocket(conn_), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0) Fail("Lost the connection to PostgreSQL");
    const int ready = poll(&fd, 1, kPollSliceMs);
    if (ready > 0) return;
  }
}

PgResult PgConnection::Finish(const std::string& what) {
  if (!conn_) throw PgError("Not connected to PostgreSQL", "");
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // Send what is buffered, then read until the whole result has arrived.
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed < 0) Fail(what);
    if (flushed == 0) break;
    WaitForSocket(true, deadline);
  }
  std::optional<PgResult> last;
  std::string error, sqlstate;
  for (;;) {
    while (PQisBusy(conn_)) {
      WaitForSocket(false, deadline);
      if (!PQconsumeInput(conn_)) Fail(what);
    }
    pg_result* result = PQgetResult(conn_);
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
      error = TrimmedMessage(PQresultErrorMessage(result));
      const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      sqlstate = code ? code : "";
    }
    last.emplace(result);
  }
  if (!error.empty()) throw PgError(what + ": " + error, sqlstate);
  if (!last) Fail(what);
  return std::move(*last);
}

void PgConnection::Execute(const std::string& sql) {
  if (!conn_) throw PgError("Not connected to PostgreSQL", "");
  if (!PQsendQuery(conn_, sql.c_str())) Fail("PostgreSQL statement failed");
  Finish("PostgreSQL statement failed");
}

PgResult PgConnection::Query(const std::string& sql, const std::vector<PgParam>& params) {
  if (!conn_) throw PgError("Not connected to PostgreSQL", "");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& param : params) values.push_back(param ? param->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    Fail("PostgreSQL statement failed");
  }
  return Finish("PostgreSQL statement failed");
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
  connection_.Execute("BEGIN");
}

PgTransaction::~PgTransaction() {
  if (done_ || !connection_.Healthy()) return;
  try {
    connection_.Execute("ROLLBACK");
  } catch (const PgError&) {
  }
}

void PgTransaction::Commit() {
  connection_.Execute("COMMIT");
  done_ = true;
}

std::string RedactedPgUrl(std::string_view url) {
  std::string text(url);
  // URL form: scheme://user:password@host...
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    const size_t at = text.find('@', scheme + 3);
    const size_t colon = text.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
      text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // Keyword form, and a password given as a URL parameter: password=value up to a space or &.
  for (size_t at = text.find("password="); at != std::string::npos;
       at = text.find("password=", at + 1)) {
    const size_t start = at + 9;
    size_t end = text.find_first_of(" &", start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, "***");
  }
  return text;
}

bool PgUrlHasPassword(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  PQfreemem(error);
  if (!options) return false;
  bool has = false;
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (std::string_view(option->keyword) == "password" && option->val && *option->val) has = true;
  PQconninfoFree(options);
  return has;
}

}  // namespace zc
