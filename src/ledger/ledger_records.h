// The ledger's records, copied by value between the ledger, the documents and the API, and what
// its postings are given. Field names follow the database columns they come from or go to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // Kept in coop_options, beside the row: an SMS receipt is queued for every weigh-in.
  bool sms_receipts = false;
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
  // "scale" or "typed": where the gross weight came from; "" for a ticket posted before that
  // was kept, and for a reversal.
  std::string weight_source;
};

// The weighing indicator the weigh-in form reads (scale_options, id 1): its serial port ("" for
// no scale), baud rate and frame protocol (see src/scale/scale_frames.h).
struct TScaleSettings {
  std::string port;
  int32_t baud = 9600;
  std::string protocol = "status_csv";
};

// The SMS receipt of one weigh-in (sms_receipts); state is "pending", "sent", "failed",
// "skipped" (the farmer had no phone) or "cancelled" (the weigh-in was reversed before it went).
struct TSmsReceipt {
  int32_t weigh_in_id = 0;
  std::string phone;
  std::string message;
  std::string state;
  int32_t tries = 0;
  int64_t next_attempt_ms = 0;  // Unix time in milliseconds; due when not in the future
  std::string last_error;
  std::string created_at;
  std::string updated_at;
};

// How one try at sending a receipt ended; error is short and never holds a secret.
struct TSmsReceiptOutcome {
  int32_t weigh_in_id = 0;
  bool sent = false;
  std::string error;
};

// When a receipt whose send failed is tried again: retry_delays_ms[n - 1] after the n-th failed
// try; after max_tries failed tries it is "failed".
struct TSmsRetryPolicy {
  std::vector<int64_t> retry_delays_ms = {30'000, 120'000, 600'000, 1'800'000};
  int32_t max_tries = 5;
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

// What the postings are given, filled by member name. The ledger trims every text and validates
// every number; an empty text takes the default the posting names.

// A new farmer, or new details for the farmer with that number (whose shares stay as they are).
struct TFarmerInput {
  std::string farmer_no;
  std::string full_name;
  std::string phone;
  std::string route_zone;
  std::string bank_mpesa_info;
  double initial_shares_kes = 0;
};

// One delivery at the scale: an empty date is today, session "Morning AM", grade "GRADE_A".
struct TWeighInInput {
  int32_t farmer_id = 0;
  std::string delivery_date;
  std::string session_name;
  std::string quality_grade;
  std::string quality_metric;
  double gross_weight = 0;
  double tare_weight = 0;
  double custom_rate_kes = 0;  // 0: the grade's rate from the settings
  std::string notes;
  bool weight_from_scale = false;  // the gross weight was read from the scale, not typed
};

// One advance against the farmer's earnings: an empty kind is "Agro-Input Store".
struct TAdvanceInput {
  int32_t farmer_id = 0;
  std::string advance_kind;
  std::string item_summary;
  std::string ref_code;
  double amount_kes = 0;
};

// A payout of the accrued earnings less the open advances and the shares retained: an empty mode
// is "M-Pesa B2C".
struct TPayoutInput {
  int32_t farmer_id = 0;
  std::string payment_mode;
  std::string ref_code;
  double share_retain_kes = 0;
  std::string notes;
};

// One route's field quantity against what the plant received: an empty date is today.
struct TRouteIntakeInput {
  std::string intake_date;
  std::string session_shift;
  std::string route_name;
  std::string transporter_name;
  double route_weighed_qty = 0;  // 0: the sum of the route's weigh-in tickets for the shift
  double plant_received_qty = 0;
  double rate_per_unit = 0;  // the transporter's pay per unit received
};

// A seasonal bonus at a rate per unit delivered: an empty date is today.
struct TBonusRunInput {
  std::string run_date;
  std::string period_label;
  double bonus_rate_per_unit = 0;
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
