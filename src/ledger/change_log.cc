/*
 * Builds the SQL for temporary triggers that stamp changed farmers and receipts with a generation
 * number, and issues cursors that mark a point in that numbering. TCoopDB installs the log once,
 * while opening its connection. From then on ordinary writes fill it without calling anything
 * here. A cursor leaves as text through ToString and comes back through Parse, which checks only
 * its form; comparing its run and data version with the present ones is left to the caller.
 */
#include "ledger/change_log.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// TEMP objects live and die with the connection and leave the file's schema as it is.
constexpr const char* kChangeLogTables =
    "CREATE TEMP TABLE IF NOT EXISTS ledger_changes (kind TEXT NOT NULL, id INTEGER NOT NULL,"
    " gen INTEGER NOT NULL, PRIMARY KEY (kind, id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS temp.ledger_changes_gen ON ledger_changes (gen);"
    "CREATE TEMP TABLE IF NOT EXISTS ledger_generation (gen INTEGER NOT NULL);"
    "INSERT INTO ledger_generation SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM ledger_generation);";

// Each trigger stamps its row with the current generation.
struct ChangeTrigger {
  const char* name;
  const char* event;  // "AFTER ... ON main.table [WHEN ...]"
  const char* kind;
  // An insert trigger has only NEW and a delete trigger only OLD, so the entry must fit its event.
  const char* row;  // NEW or OLD
};
// Receipts are logged only when they enter or leave the OPEN state; an update that leaves them on
// the same side adds nothing. Farmers are logged on every update.
constexpr ChangeTrigger kChangeTriggers[] = {
    {"farmer_added", "AFTER INSERT ON main.farmers", "farmer", "NEW"},
    {"farmer_changed", "AFTER UPDATE ON main.farmers", "farmer", "NEW"},
    {"farmer_removed", "AFTER DELETE ON main.farmers", "farmer_removed", "OLD"},
    {"receipt_added", "AFTER INSERT ON main.mpesa_unmatched WHEN NEW.status = 'OPEN'", "receipt",
     "NEW"},
    {"receipt_status",
     "AFTER UPDATE OF status ON main.mpesa_unmatched"
     " WHEN (OLD.status = 'OPEN') <> (NEW.status = 'OPEN')",
     "receipt", "NEW"},
    {"receipt_removed", "AFTER DELETE ON main.mpesa_unmatched WHEN OLD.status = 'OPEN'", "receipt",
     "OLD"},
};

// A row already stamped with the current generation is left alone, so an import that changes
// one farmer a thousand times writes its entry once.
std::string ChangeLogSchema() {
  std::string sql = kChangeLogTables;
  for (const ChangeTrigger& t : kChangeTriggers) {
    // WHERE true is needed by SQLite's grammar: without it, the ON of ON CONFLICT after a SELECT
    // would be read as a join condition.
    sql += std::string("CREATE TEMP TRIGGER IF NOT EXISTS ") + t.name + " " + t.event +
           " BEGIN INSERT INTO ledger_changes SELECT '" + t.kind + "', " + t.row +
           ".id, gen FROM ledger_generation WHERE true ON CONFLICT (kind, id) DO UPDATE SET"
           " gen = excluded.gen WHERE gen <> excluded.gen; END;";
  }
  return sql;
}

// Accepts digits only, and the whole text must be used up. Signs are refused first because
// from_chars would take a minus for signed types; overflow fails through the error code.
bool ParseInteger(std::string_view text, int base, auto& value) {
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ChangeCursor::ToString() const {
  // The longest text is 16 digits, two dashes and two numbers of up to 20 characters: 58, plus the
  // terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%016llx-%lld-%lld", static_cast<unsigned long long>(run),
                static_cast<long long>(data_version), static_cast<long long>(generation));
  return text;
}

std::optional<ChangeCursor> ChangeCursor::Parse(std::string_view text) {
  const size_t first = text.find('-');
  // Without a first dash the search is skipped, since npos + 1 would wrap to 0.
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (first != 16 || second == std::string_view::npos) return std::nullopt;
  ChangeCursor cursor;
  if (!ParseInteger(text.substr(0, first), 16, cursor.run) ||
      !ParseInteger(text.substr(first + 1, second - first - 1), 10, cursor.data_version) ||
      !ParseInteger(text.substr(second + 1), 10, cursor.generation))
    return std::nullopt;
  return cursor;
}

// The triggers name main tables, so the schema must exist before this is called.
uint64_t InstallChangeLog(sqlite3* db) {
  if (sqlite3_exec(db, ChangeLogSchema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw SqliteError(db, "Cannot create the change log");
  uint64_t run = 0;
  sqlite3_randomness(sizeof run, &run);
  return run;
}

// If the generation is 4, the cursor carries 4 and the counter moves to 5, so a later change is
// stamped 5 and counts as newer.
ChangeCursor TCoopDB::IssueChangeCursor() {
  ChangeCursor cursor;
  cursor.run = change_run_;
  cursor.data_version = DataVersion();
  cursor.generation = OpenQuery("SELECT gen FROM temp.ledger_generation;").Int("gen");
  // Every change from here on is stamped later than the cursor.
  Prepare("UPDATE temp.ledger_generation SET gen = gen + 1;").Exec();
  return cursor;
}

// The value is comparable only with others read on this same connection, which is why a cursor
// also carries the run.
int64_t TCoopDB::DataVersion() { return OpenQuery("PRAGMA data_version;").Int("data_version"); }

}  // namespace zc
