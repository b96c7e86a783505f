// LedgerTally: the ledger's running totals and row counts, kept exact in hundredths (every
// stored amount and quantity is rounded to two decimals, so its hundredths are an integer).
// The same type carries a write operation's changes, added to the running tally only after the
// operation commits. Plain value type; not shared between threads.
#pragma once

#include <cstdint>

#include "ledger/ledger_records.h"

namespace zc {

struct LedgerTally {
  // Sums in hundredths of a shilling or of a produce unit.
  int64_t net_qty = 0;          // weigh_ins.net_qty
  int64_t gross_value = 0;      // weigh_ins.gross_value_kes
  int64_t levy = 0;             // weigh_ins.levy_kes
  int64_t accrued = 0;          // farmers.accrued_earnings_kes
  int64_t open_advances = 0;    // farmers.open_advances_kes
  int64_t advances_issued = 0;  // input_advances.amount_kes
  int64_t paid_out = 0;         // farmer_payouts.net_paid_kes
  int64_t shares = 0;           // farmers.shares_kes
  int64_t bonus_declared = 0;   // bonus_runs.total_bonus_kes
  // Row counts.
  int64_t farmers = 0;
  int64_t weigh_ins = 0;
  int64_t advances = 0;
  int64_t payouts = 0;
  int64_t unmatched_open = 0;  // mpesa_unmatched rows with status 'OPEN'
  int64_t route_intakes = 0;
  int64_t variance_alerts = 0;  // route_intakes with status 'Transit Variance Alert'
  int64_t bonus_runs = 0;

  LedgerTally& operator+=(const LedgerTally& change);
  TCoopTotals ToTotals() const;
};

// The hundredths of a two-decimal amount or quantity (exact for values the ledger stores).
int64_t Hundredths(double value);

}  // namespace zc
