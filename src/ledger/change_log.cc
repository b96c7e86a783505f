#include "ledger/change_log.h"

#include <charconv>
#include <cstdio>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// TEMP objects live and die with the connection and leave the file's schema as it is.
constexpr const char* kChangeLogSchema =
    "CREATE TEMP TABLE IF NOT EXISTS ledger_changes (kind TEXT NOT NULL, id INTEGER NOT NULL,"
    " gen INTEGER NOT NULL, PRIMARY KEY (kind, id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS temp.ledger_changes_gen ON ledger_changes (gen);"
    "CREATE TEMP TRIGGER IF NOT EXISTS farmer_added AFTER INSERT ON main.farmers BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('farmer', NEW.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS farmer_changed AFTER UPDATE ON main.farmers BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('farmer', NEW.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS farmer_removed AFTER DELETE ON main.farmers BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('farmer_removed', OLD.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS receipt_added AFTER INSERT ON main.mpesa_unmatched"
    " WHEN NEW.status = 'OPEN' BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('receipt', NEW.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS receipt_status AFTER UPDATE OF status ON"
    " main.mpesa_unmatched WHEN (OLD.status = 'OPEN') <> (NEW.status = 'OPEN') BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('receipt', NEW.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS receipt_removed AFTER DELETE ON main.mpesa_unmatched"
    " WHEN OLD.status = 'OPEN' BEGIN"
    " INSERT OR REPLACE INTO ledger_changes VALUES ('receipt', OLD.id,"
    " (SELECT COALESCE(MAX(gen), 0) + 1 FROM ledger_changes)); END;";

bool ParseInteger(std::string_view text, int base, auto& value) {
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ChangeCursor::ToString() const {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx-%lld-%lld", static_cast<unsigned long long>(run),
                static_cast<long long>(data_version), static_cast<long long>(generation));
  return text;
}

std::optional<ChangeCursor> ChangeCursor::Parse(std::string_view text) {
  const size_t first = text.find('-');
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (first != 16 || second == std::string_view::npos) return std::nullopt;
  ChangeCursor cursor;
  if (!ParseInteger(text.substr(0, first), 16, cursor.run) ||
      !ParseInteger(text.substr(first + 1, second - first - 1), 10, cursor.data_version) ||
      !ParseInteger(text.substr(second + 1), 10, cursor.generation))
    return std::nullopt;
  return cursor;
}

uint64_t InstallChangeLog(sqlite3* db) {
  if (sqlite3_exec(db, kChangeLogSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw SqliteError(db, "Cannot create the change log");
  uint64_t run = 0;
  sqlite3_randomness(sizeof run, &run);
  return run;
}

ChangeCursor TCoopDB::CurrentChangeCursor() {
  ChangeCursor cursor;
  cursor.run = change_run_;
  cursor.data_version = OpenQuery("PRAGMA data_version;").Int("data_version");
  cursor.generation =
      OpenQuery("SELECT COALESCE(MAX(gen), 0) AS gen FROM temp.ledger_changes;").Int("gen");
  return cursor;
}

}  // namespace zc
