// The columns of the rows a centre ships to the head office, and reading their current state.
// The head office keeps a table of the same name and columns for each (plus the centre and the
// epoch); values travel as text so that money keeps its cents exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/head_office_outbox.h"

struct sqlite3;

namespace zc {

enum class ShippedKind {
  kInteger,   // INTEGER: decimal digits
  kText,      // TEXT as stored
  kMoney,     // REAL holding shillings and cents: two decimals, "1234.50"
  kQuantity,  // REAL of any other measure (kg, rates, percentages): shortest exact decimal
};

struct TShippedColumn {
  const char* name;
  ShippedKind kind;
};

struct TShippedTable {
  const char* name;
  std::vector<TShippedColumn> columns;  // without "id", in the table's own order
};

// One description per table of kShippedTables, in that order.
const std::vector<TShippedTable>& ShippedTableColumns();
// The description of `table`, nullptr for a table that is not shipped.
const TShippedTable* FindShippedTable(const std::string& table);

// A row's current state: its id and a value per column of its table's description.
struct TShippedRow {
  std::string table_name;
  int64_t id = 0;
  std::vector<std::optional<std::string>> values;
};

// One batch for the head office, read in one snapshot of the ledger: the outbox entries from
// first_seq to last_seq and the current state of the rows they name (each row once, in the
// order of its first entry; a row updated again later is sent as it is now, which the head
// office's upsert makes harmless).
struct TShipment {
  std::string epoch;
  int64_t first_seq = 0;  // 0 when the batch is empty
  int64_t last_seq = 0;
  std::vector<TShippedRow> rows;
  // Entries still waiting after last_seq.
  int64_t waiting_after = 0;
  // The batch reaches the end of the whole books queued when shipping was switched on or the
  // books were restored: from it on, the head office holds every row of this epoch.
  bool snapshot_complete = false;
};

}  // namespace zc
