#include "headoffice/head_office_shipment.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/postgres.h"

namespace zc {

namespace {

// The centre's row in centres, locked for the rest of the transaction.
struct TCentrePosition {
  std::string epoch;
  int64_t shipped_seq = 0;
  std::optional<std::string> live_epoch;
};

TCentrePosition LockCentre(PgConnection& pg, const std::string& centre, const std::string& epoch) {
  pg.Query("INSERT INTO centres (centre_code, epoch) VALUES ($1, $2) ON CONFLICT DO NOTHING",
           {centre, epoch});
  const PgResult row = pg.Query(
      "SELECT epoch, shipped_seq, live_epoch FROM centres WHERE centre_code = $1 FOR UPDATE",
      {centre});
  TCentrePosition position{row.Text(0, 0), row.Int(0, 1), std::nullopt};
  if (!row.IsNull(0, 2)) position.live_epoch = row.Text(0, 2);
  return position;
}

// An epoch the head office has replaced: retired, or the live one while a newer one is being
// shipped (the centre has moved on from it and can never go back).
bool IsReplacedEpoch(PgConnection& pg, const std::string& centre, const TCentrePosition& position,
                     const std::string& epoch) {
  if (epoch == position.live_epoch && epoch != position.epoch) return true;
  return pg.Query("SELECT 1 FROM retired_epochs WHERE centre_code = $1 AND epoch = $2",
                  {centre, epoch})
             .Rows() > 0;
}

void Retire(PgConnection& pg, const std::string& centre, const std::string& epoch) {
  pg.Query("INSERT INTO retired_epochs (centre_code, epoch) VALUES ($1, $2) ON CONFLICT DO NOTHING",
           {centre, epoch});
}

// The sums the head office keeps of the shipped rows, by day.
constexpr const char* kSummaryTables[] = {"intake_days", "voucher_days"};

// Deletes the centre's rows of `epoch` (keep = false) or of every epoch but it (keep = true),
// and then their sums, which deleting the rows has brought to zero.
void DeleteEpochRows(PgConnection& pg, const std::string& centre, const std::string& epoch,
                     bool keep) {
  const std::string which = std::string(" WHERE centre_code = $1 AND epoch ") + (keep ? "<>" : "=") + " $2";
  for (const char* table : kShippedTables) pg.Query(std::string("DELETE FROM ") + table + which, {centre, epoch});
  for (const char* table : kSummaryTables) pg.Query(std::string("DELETE FROM ") + table + which, {centre, epoch});
}

// A new run of the centre's ids begins. The current epoch, if it never became live, can no
// longer complete: its rows go and it is retired. A live one stays shown until the new completes.
void BeginEpoch(PgConnection& pg, const std::string& centre, TCentrePosition& position,
                const std::string& epoch) {
  if (position.epoch != position.live_epoch) {
    DeleteEpochRows(pg, centre, position.epoch, /*keep=*/false);
    Retire(pg, centre, position.epoch);
  }
  pg.Query("UPDATE centres SET epoch = $2, shipped_seq = 0 WHERE centre_code = $1",
           {centre, epoch});
  position.epoch = epoch;
  position.shipped_seq = 0;
}

// The head office now holds the whole of the epoch's books: show them in place of the others.
void MakeLive(PgConnection& pg, const std::string& centre, const TCentrePosition& position) {
  if (position.live_epoch) Retire(pg, centre, *position.live_epoch);
  DeleteEpochRows(pg, centre, position.epoch, /*keep=*/true);
  pg.Query("UPDATE centres SET live_epoch = $2 WHERE centre_code = $1", {centre, position.epoch});
}

void RecordContact(PgConnection& pg, const std::string& centre, int64_t waiting) {
  pg.Query("UPDATE centres SET waiting = $2, last_contact_at = now() WHERE centre_code = $1",
           {centre, std::to_string(waiting)});
}

const char* ArrayType(ShippedKind kind) {
  switch (kind) {
    case ShippedKind::kInteger: return "bigint[]";
    case ShippedKind::kText: return "text[]";
    case ShippedKind::kMoney:
    case ShippedKind::kQuantity: return "numeric[]";
  }
  return "text[]";
}

// INSERT INTO t (centre_code, epoch, id, c1..cn) SELECT $1, $2, * FROM unnest($3::bigint[],
// $4::<type of c1>[], ...) ON CONFLICT (centre_code, epoch, id) DO UPDATE SET c = EXCLUDED.c...:
// a column's values travel as one array parameter, so a statement takes any number of rows for
// the same few parameters and is planned once.
std::string UpsertSql(const TShippedTable& table) {
  std::string sql = std::string("INSERT INTO ") + table.name + " (centre_code, epoch, id";
  for (const TShippedColumn& column : table.columns) sql += std::string(", ") + column.name;
  sql += ") SELECT $1::text, $2::text, * FROM unnest($3::bigint[]";
  for (size_t i = 0; i < table.columns.size(); ++i)
    sql += ", $" + std::to_string(i + 4) + "::" + ArrayType(table.columns[i].kind);
  sql += ") ON CONFLICT (centre_code, epoch, id) DO UPDATE SET ";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const std::string name = table.columns[i].name;
    sql += (i ? ", " : "") + name + " = EXCLUDED." + name;
  }
  return sql;
}

// One element of an array literal ("{...}"): NULL, or the value in double quotes with '"' and
// backslash escaped by a backslash, which the array reader takes back exactly.
void AppendArrayElement(std::string& array, const std::optional<std::string>& value) {
  if (array.size() > 1) array += ',';
  if (!value) {
    array += "NULL";
    return;
  }
  array += '"';
  for (const char c : *value) {
    if (c == '"' || c == '\\') array += '\\';
    array += c;
  }
  array += '"';
}

void UpsertTableRows(PgConnection& pg, const std::string& centre, const std::string& epoch,
                     const TShippedTable& table, const std::vector<const TShippedRow*>& rows) {
  std::vector<std::string> arrays(table.columns.size() + 1, "{");
  for (const TShippedRow* row : rows) {
    AppendArrayElement(arrays[0], std::to_string(row->id));
    for (size_t i = 0; i < table.columns.size(); ++i) AppendArrayElement(arrays[i + 1], row->values[i]);
  }
  std::vector<PgParam> params = {centre, epoch};
  for (std::string& array : arrays) params.emplace_back(std::move(array += '}'));
  pg.Query(UpsertSql(table), params);
}

// Every row of the batch, table by table. Raises std::invalid_argument, before writing, for a
// row of a table that is not shipped or with the wrong number of values.
void UpsertRows(PgConnection& pg, const std::string& centre, const TShipment& shipment) {
  const std::vector<TShippedTable>& tables = ShippedTableColumns();
  std::vector<std::vector<const TShippedRow*>> by_table(tables.size());
  for (const TShippedRow& row : shipment.rows) {
    const TShippedTable* table = FindShippedTable(row.table_name);
    if (!table || row.values.size() != table->columns.size())
      throw std::invalid_argument("A shipped row does not match its table: " + row.table_name);
    by_table[static_cast<size_t>(table - tables.data())].push_back(&row);
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!by_table[i].empty()) UpsertTableRows(pg, centre, shipment.epoch, tables[i], by_table[i]);
  }
}

}  // namespace

ShipmentOutcome ApplyShipment(PgConnection& connection, const std::string& centre_code,
                              const TShipment& shipment) {
  PgTransaction transaction(connection);
  TCentrePosition position = LockCentre(connection, centre_code, shipment.epoch);
  if (IsReplacedEpoch(connection, centre_code, position, shipment.epoch))
    return ShipmentOutcome::kRetiredEpoch;
  if (shipment.epoch != position.epoch) BeginEpoch(connection, centre_code, position, shipment.epoch);

  RecordContact(connection, centre_code, shipment.waiting_after);
  const bool has_entries = shipment.first_seq != 0;
  if (has_entries && shipment.last_seq <= position.shipped_seq) {
    transaction.Commit();
    return ShipmentOutcome::kAlreadyHeld;
  }
  UpsertRows(connection, centre_code, shipment);
  if (has_entries) {
    connection.Query(
        "UPDATE centres SET shipped_seq = $2, last_shipped_at = now() WHERE centre_code = $1",
        {centre_code, std::to_string(shipment.last_seq)});
  }
  if (shipment.snapshot_complete && position.live_epoch != position.epoch)
    MakeLive(connection, centre_code, position);
  transaction.Commit();
  return ShipmentOutcome::kApplied;
}

bool IsValidCentreCode(const std::string& code) {
  if (code.empty() || code.size() > 32) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

}  // namespace zc
