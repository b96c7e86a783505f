// The ledger's records, copied by value between the ledger, the documents and the API.
// Field names follow the database columns they come from.
#pragma once

#include <cstdint>
#include <string>

namespace zc {

// The single settings row (coop_settings, id 1). A cleared record has empty texts and zeros.
struct TCoopSettings {
  std::string coop_name;
  std::string coop_type;  // "dairy_coop", "coffee_factory", "tea_center", "grain_silo", "horti_pack"
  std::string tagline;
  std::string address_line;
  std::string phone_email;
  std::string coop_reg_info;
  std::string paybill_bank_info;
  std::string produce_name;
  std::string unit_name;
  std::string unit_short;
  std::string quality_metric_label;
  std::string levy_label;
  std::string route_zone_label;
  double base_rate_kes = 0;
  double levy_per_unit_kes = 0;
  double max_advance_pct = 0;
  std::string receipt_footer;
  std::string logo_data_uri;
  std::string brand_color;
  std::string sign1_title;
  std::string sign2_title;
  std::string sign3_title;
};

// One scale ticket; farmer_no, full_name, phone and route_zone are joined from the farmer.
struct TWeighInRecord {
  int32_t id = 0;
  std::string ticket_no;
  int32_t farmer_id = 0;
  std::string farmer_no;
  std::string full_name;
  std::string phone;
  std::string route_zone;
  std::string delivery_date;
  std::string session_name;
  std::string quality_grade;
  std::string quality_metric;
  double gross_weight = 0;
  double tare_weight = 0;
  double net_qty = 0;
  double rate_per_unit_kes = 0;
  double gross_value_kes = 0;
  double levy_kes = 0;
  double net_credited_kes = 0;
  double cumulative_qty_after = 0;
  double accrued_after_kes = 0;
  std::string notes;
  std::string created_at;
};

// One advance voucher; farmer_no, full_name and phone are joined from the farmer.
struct TInputAdvanceRecord {
  int32_t id = 0;
  std::string voucher_no;
  int32_t farmer_id = 0;
  std::string farmer_no;
  std::string full_name;
  std::string phone;
  std::string advance_kind;
  std::string item_summary;
  std::string ref_code;
  double amount_kes = 0;
  double open_advances_after_kes = 0;
  double accrued_at_issue_kes = 0;
  std::string created_at;
};

// One payout voucher; gross_accrued = advances_recovered + share_retained + net_paid.
struct TFarmerPayoutRecord {
  int32_t id = 0;
  std::string voucher_no;
  int32_t farmer_id = 0;
  std::string farmer_no;
  std::string full_name;
  std::string phone;
  std::string payment_mode;
  std::string ref_code;
  double gross_accrued_kes = 0;
  double advances_recovered_kes = 0;
  double share_retained_kes = 0;
  double net_paid_kes = 0;
  double shares_after_kes = 0;
  double open_advances_after_kes = 0;
  std::string notes;
  std::string created_at;
};

// One route reconciliation; the quantities are in the co-op's produce unit.
struct TRouteIntakeRecord {
  int32_t id = 0;
  std::string intake_date;
  std::string session_shift;
  std::string route_name;
  std::string transporter_name;
  double route_weighed_kg = 0;
  double plant_received_kg = 0;
  double variance_kg = 0;
  double shrinkage_pct = 0;
  double rate_per_kg = 0;
  double transporter_pay_kes = 0;
  std::string status;
};

// One seasonal bonus declaration.
struct TBonusRunRecord {
  int32_t id = 0;
  std::string run_date;
  std::string period_label;
  double bonus_rate_per_kg = 0;
  int32_t eligible_farmers = 0;
  double total_kg = 0;
  double total_bonus_kes = 0;
  std::string notes;
};

// The ledger-wide key figures.
struct TCoopTotals {
  double totalNetProduceQty = 0;
  double totalGrossProduceKES = 0;
  double totalCoopLevyKES = 0;
  double totalAccruedUnpaidKES = 0;
  double totalOpenAdvancesKES = 0;
  double totalAdvancesIssuedKES = 0;
  double totalFarmerPaidOutKES = 0;
  double totalSharesHeldKES = 0;
  int32_t farmerCount = 0;
  int32_t weighInCount = 0;
  int32_t advanceCount = 0;
  int32_t payoutCount = 0;
  int32_t unmatchedMpesaCount = 0;
  int32_t routeIntakeCount = 0;
  int32_t varianceAlertCount = 0;
  int32_t bonusRunCount = 0;
  double totalBonusDeclaredKES = 0;
};

}  // namespace zc
