// One day's figures at the scale and the cash desk, beside the same weekday a week earlier:
// intake by collection session, advances issued and payouts made. Read-only; follows TCoopDB's
// rule (one caller at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

class TCoopDB;

struct TSessionIntake {
  std::string session;  // weigh_ins.session_name as posted; "" for the day's total
  double net_qty = 0;   // reversal rows count negatively
  double net_credited_kes = 0;
  int64_t tickets = 0;    // rows with a positive quantity
  int64_t reversals = 0;  // rows with a negative quantity
  int64_t farmers = 0;    // farmers with at least one ticket
  // Tickets graded as a reject that the quality shield let through (for example GRADE_REJECT).
  // A delivery the shield refused leaves no row, so it cannot be counted.
  int64_t rejected = 0;
};

struct TDayFigures {
  std::string date;  // "yyyy-mm-dd"
  std::vector<TSessionIntake> sessions;  // by session name
  TSessionIntake total;
  int64_t advance_count = 0;  // vouchers issued that day, reversals not counted
  double advances_kes = 0;    // their amounts, reversals subtracted
  int64_t payout_count = 0;
  double payouts_net_kes = 0;       // paid to farmers
  double payouts_recovered_kes = 0;  // advances checked off
  double payouts_retained_kes = 0;   // shares retained
};

// The delivery date's intake (by weigh_ins.delivery_date) and the vouchers posted that day
// (by created_at). REQUIRES: date is a valid "yyyy-mm-dd" (IsIsoDate).
TDayFigures LoadDayFigures(TCoopDB& db, std::string_view date);
// The date seven days earlier. REQUIRES: date is a valid "yyyy-mm-dd".
std::string WeekBefore(std::string_view date);

}  // namespace zc
