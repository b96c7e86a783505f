// A farmer's full account: the three balances (accrued earnings, open advances, shares) at the
// start of a period, every posting that moved them in the period with the balances after it,
// and the balances at its end. Read-only; follows TCoopDB's rule (one caller at a time).
//
// The account is anchored on the farmer's stored balances: the balances at the end of the
// period are the stored ones less every movement posted after it, and the opening balances are
// those less the period's movements. What the ledger cannot date or split (paybill receipts
// applied before their applications were recorded) therefore stays in the opening balances, or
// in the initial shares when the farmer registered within the period.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

class TCoopDB;

struct TAccountBalances {
  double accrued = 0;        // farmers.accrued_earnings_kes
  double open_advances = 0;  // farmers.open_advances_kes
  double shares = 0;         // farmers.shares_kes
};

struct TAccountMovement {
  std::string posted_at;  // "yyyy-mm-dd hh:nn:ss"
  // "registration", "delivery", "reversal", "advance", "checkoff", "retention", "payout",
  // "paybill" (matched on import) or "assignment" (assigned by hand).
  std::string kind;
  std::string reference;  // ticket, voucher or receipt code
  std::string details;
  TAccountBalances change;
  double paid_kes = 0;  // a payout's net paid to the farmer; 0 for every other kind
  TAccountBalances after;
};

struct TFarmerAccount {
  int32_t farmer_id = 0;
  std::string farmer_no;
  std::string full_name;
  std::string route_zone;
  std::string phone;
  std::string from;  // "yyyy-mm-dd"
  std::string to;
  TAccountBalances opening;
  std::vector<TAccountMovement> movements;  // in posting order
  TAccountBalances closing;
};

// Fills the account of the farmer for the days from..to (inclusive). An empty from means the
// day of the farmer's first movement, an empty to means today. Returns false when there is no
// such farmer. Database errors propagate.
bool LoadFarmerAccount(TCoopDB& db, int32_t farmer_id, std::string_view from, std::string_view to,
                       TFarmerAccount& account);

}  // namespace zc
