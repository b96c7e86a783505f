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

}  // namespace zc
