/*
 * Turns a range of queued outbox entries into one batch for the head office. ReadShipment fetches
 * the entries, finds the description of each entry's table, reads the named row as it stands now
 * and renders its columns to text by kind. The descriptions drive both ends: the SELECT statements
 * are built from them, and a row's values follow their column order. Descriptions and statements
 * are built once, on first use, and share one index, so a statement is picked by its table's
 * position in the list.
 */
#include "ledger/shipped_rows.h"

#include <charconv>
#include <unordered_set>

#include "ledger/coop_db.h"

namespace zc {

namespace {

constexpr ShippedKind I = ShippedKind::kInteger;
constexpr ShippedKind T = ShippedKind::kText;
constexpr ShippedKind M = ShippedKind::kMoney;
constexpr ShippedKind Q = ShippedKind::kQuantity;

// Adding 0.0 turns a negative zero into "0" rather than "-0".
std::string MoneyText(double value) {
  char text[32];
  // Rounding comes before the addition because rounding can itself produce a negative zero: -0.001
  // ends as "0.00". to_chars ignores the locale, so the decimal separator is a point on every
  // machine.
  const auto result = std::to_chars(text, text + sizeof text, TCoopDB::RoundMoney(value) + 0.0,
                                    std::chars_format::fixed, 2);
  // to_chars writes no terminating null; the end of the text is result.ptr.
  return std::string(text, result.ptr);
}

// With no precision given, to_chars picks the shortest text that reads back to the same double, in
// fixed or exponent form: 12.5 gives "12.5", but 100000 gives "1e+05".
std::string QuantityText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value + 0.0);
  return std::string(text, result.ptr);
}

// "SELECT id, <columns> FROM <table> WHERE id = :id;" for each described table, in order.
const std::vector<std::string>& RowQueries() {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> built;
    for (const TShippedTable& table : ShippedTableColumns()) {
      std::string sql = "SELECT id";
      for (const TShippedColumn& column : table.columns) sql += std::string(", ") + column.name;
      // Table and column names cannot be bound as parameters, so they are joined into the text;
      // they come from the fixed descriptions, and the row id alone is bound.
      built.push_back(sql + " FROM " + table.name + " WHERE id = :id;");
    }
    return built;
  }();
  return queries;
}

std::optional<std::string> ValueText(const TCoopDB::Query& row, const TShippedColumn& column) {
  switch (column.kind) {
    case ShippedKind::kInteger: return std::to_string(row.Int(column.name));
    case ShippedKind::kText: return row.Text(column.name);
    case ShippedKind::kMoney: return MoneyText(row.Real(column.name));
    case ShippedKind::kQuantity: return QuantityText(row.Real(column.name));
  }
  return std::nullopt;
}

// The current state of each row the entries name, once per row, in the order of its first
// entry. Rows of a table that is not shipped, or that no longer exist, are left out.
std::vector<TShippedRow> ReadNamedRows(TCoopDB& db, const std::vector<TOutboxEntry>& entries) {
  const std::vector<TShippedTable>& tables = ShippedTableColumns();
  // One set of ids per table, since the same id can occur in two tables.
  std::vector<std::unordered_set<int64_t>> seen(tables.size());
  std::vector<TShippedRow> rows;
  for (const TOutboxEntry& entry : entries) {
    const TShippedTable* table = FindShippedTable(entry.table_name);
    if (!table) continue;
    // The subtraction is valid because FindShippedTable returns a pointer into this same vector.
    const size_t index = static_cast<size_t>(table - tables.data());
    // Entries for farmers 7, weigh_ins 3 and farmers 7 again yield two rows, the farmer first.
    if (!seen[index].insert(entry.row_id).second) continue;
    TCoopDB::Query row = db.Prepare(RowQueries()[index]);
    row.Bind(":id", entry.row_id);
    if (!row.Next()) continue;
    TShippedRow& shipped = rows.emplace_back();
    shipped.table_name = table->name;
    shipped.id = entry.row_id;
    shipped.values.reserve(table->columns.size());
    for (const TShippedColumn& column : table->columns) shipped.values.push_back(ValueText(row, column));
  }
  return rows;
}

}  // namespace

// Each name is used both in the SELECT and to fetch the value, so it must match the ledger's
// column exactly. The list is never changed once built, which keeps pointers to its elements
// valid.
const std::vector<TShippedTable>& ShippedTableColumns() {
  // Rates per unit may carry more than two decimals, so they travel as quantities.
  static const std::vector<TShippedTable> tables = {
      {"farmers",
       {{"farmer_no", T}, {"full_name", T}, {"phone", T}, {"route_zone", T},
        {"bank_mpesa_info", T}, {"shares_kes", M}, {"total_net_qty", Q},
        {"accrued_earnings_kes", M}, {"open_advances_kes", M}, {"created_at", T}}},
      {"weigh_ins",
       {{"ticket_no", T}, {"farmer_id", I}, {"delivery_date", T}, {"session_name", T},
        {"quality_grade", T}, {"quality_metric", T}, {"gross_weight", Q}, {"tare_weight", Q},
        {"net_qty", Q}, {"rate_per_unit_kes", Q}, {"gross_value_kes", M}, {"levy_kes", M},
        {"net_credited_kes", M}, {"cumulative_qty_after", Q}, {"accrued_after_kes", M},
        {"notes", T}, {"created_at", T}}},
      {"input_advances",
       {{"voucher_no", T}, {"farmer_id", I}, {"advance_kind", T}, {"item_summary", T},
        {"ref_code", T}, {"amount_kes", M}, {"open_advances_after_kes", M},
        {"accrued_at_issue_kes", M}, {"created_at", T}}},
      {"farmer_payouts",
       {{"voucher_no", T}, {"farmer_id", I}, {"payment_mode", T}, {"ref_code", T},
        {"gross_accrued_kes", M}, {"advances_recovered_kes", M}, {"share_retained_kes", M},
        {"net_paid_kes", M}, {"shares_after_kes", M}, {"open_advances_after_kes", M},
        {"notes", T}, {"created_at", T}}},
      {"mpesa_unmatched",
       {{"ref_code", T}, {"sender_phone", T}, {"sender_name", T}, {"acct_hint", T},
        {"amount_kes", M}, {"tx_time", T}, {"status", T}}},
      {"paybill_applications",
       {{"receipt_id", I}, {"farmer_id", I}, {"to_advances_kes", M}, {"to_shares_kes", M},
        {"by_hand", I}, {"created_at", T}}},
      {"route_intakes",
       {{"intake_date", T}, {"session_shift", T}, {"route_name", T}, {"transporter_name", T},
        {"route_weighed_kg", Q}, {"plant_received_kg", Q}, {"variance_kg", Q},
        {"shrinkage_pct", Q}, {"rate_per_kg", Q}, {"transporter_pay_kes", M}, {"status", T}}},
      {"bonus_runs",
       {{"run_date", T}, {"period_label", T}, {"bonus_rate_per_kg", Q}, {"eligible_farmers", I},
        {"total_kg", Q}, {"total_bonus_kes", M}, {"notes", T}}},
      {"ledger_reversals",
       {{"kind", T}, {"original_id", I}, {"reversal_id", I}, {"reason", T}, {"created_at", T}}},
  };
  return tables;
}

// The match is exact and case-sensitive.
const TShippedTable* FindShippedTable(const std::string& table) {
  for (const TShippedTable& described : ShippedTableColumns()) {
    if (table == described.name) return &described;
  }
  return nullptr;
}

TShipment TCoopDB::ReadShipment(int64_t after_seq, int32_t limit) {
  CentreEpoch();  // made first: the snapshot cannot write
  // Entries, rows and both queries below see one state of the ledger, so a posting committed
  // meanwhile cannot make them disagree.
  ReadSnapshot snapshot(*this);
  const TOutboxBatch batch = ReadOutbox(after_seq, limit);
  TShipment shipment;
  shipment.epoch = batch.epoch;
  // The range covers the entries read, even those that yield no row because of a repeat or a
  // vanished row.
  if (!batch.entries.empty()) {
    shipment.first_seq = batch.entries.front().seq;
    shipment.last_seq = batch.entries.back().seq;
  }
  shipment.rows = ReadNamedRows(*this, batch.entries);
  // An empty batch leaves last_seq at 0, which would count from the start of the outbox, so the
  // caller's position is used instead.
  const int64_t end = batch.entries.empty() ? after_seq : shipment.last_seq;
  Query waiting = Prepare("SELECT COUNT(*) AS n FROM head_office_outbox WHERE seq > :end;");
  waiting.Bind(":end", end).Next();
  shipment.waiting_after = waiting.Int("n");
  // Complete when no entry of the last queue of the whole books lies beyond this batch: those
  // before it were acknowledged (and removed) or sent ahead of it.
  Query left = Prepare(
      "SELECT EXISTS (SELECT 1 FROM head_office_outbox WHERE seq > :end AND seq <="
      " (SELECT snapshot_seq FROM head_office_options WHERE id = 1)) AS v;");
  left.Bind(":end", end).Next();
  // With snapshot_seq 120 and entries queued up to 130, a batch ending at 100 is not complete; one
  // ending at 120 or later is.
  shipment.snapshot_complete = left.Int("v") == 0;
  return shipment;
}

}  // namespace zc
