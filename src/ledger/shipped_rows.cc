#include "ledger/shipped_rows.h"

namespace zc {

namespace {

constexpr ShippedKind I = ShippedKind::kInteger;
constexpr ShippedKind T = ShippedKind::kText;
constexpr ShippedKind M = ShippedKind::kMoney;
constexpr ShippedKind Q = ShippedKind::kQuantity;

}  // namespace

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

const TShippedTable* FindShippedTable(const std::string& table) {
  for (const TShippedTable& described : ShippedTableColumns()) {
    if (table == described.name) return &described;
  }
  return nullptr;
}

}  // namespace zc
