/*
 * Converts between the ledger's decimal amounts and whole hundredths, and adds one tally to
 * another field by field. Hundredths brings an amount in, operator+= accumulates, and ToTotals
 * turns the sums back into decimals for reporting. A field added to the tally needs its own line
 * in operator+=, or its changes are silently dropped.
 */
#include "ledger/ledger_tally.h"

#include <cmath>

namespace zc {

// Rounds instead of truncating because the product can fall just short: 1.15 * 100.0 gives
// 114.99999999999999, which a cast would turn into 114 rather than 115.
int64_t Hundredths(double value) { return std::llround(value * 100.0); }

LedgerTally& LedgerTally::operator+=(const LedgerTally& c) {
  net_qty += c.net_qty;
  gross_value += c.gross_value;
  levy += c.levy;
  accrued += c.accrued;
  open_advances += c.open_advances;
  advances_issued += c.advances_issued;
  paid_out += c.paid_out;
  shares += c.shares;
  bonus_declared += c.bonus_declared;
  farmers += c.farmers;
  weigh_ins += c.weigh_ins;
  advances += c.advances;
  payouts += c.payouts;
  unmatched_open += c.unmatched_open;
  route_intakes += c.route_intakes;
  variance_alerts += c.variance_alerts;
  bonus_runs += c.bonus_runs;
  return *this;
}

// Division happens only here, after all adding is done, so rounding errors cannot build up: 150050
// becomes 1500.5. Counts are narrowed to 32 bits without a range check.
TCoopTotals LedgerTally::ToTotals() const {
  const auto money = [](int64_t hundredths) { return static_cast<double>(hundredths) / 100.0; };
  const auto count = [](int64_t n) { return static_cast<int32_t>(n); };
  TCoopTotals t;
  t.totalNetProduceQty = money(net_qty);
  t.totalGrossProduceKES = money(gross_value);
  t.totalCoopLevyKES = money(levy);
  t.totalAccruedUnpaidKES = money(accrued);
  t.totalOpenAdvancesKES = money(open_advances);
  t.totalAdvancesIssuedKES = money(advances_issued);
  t.totalFarmerPaidOutKES = money(paid_out);
  t.totalSharesHeldKES = money(shares);
  t.farmerCount = count(farmers);
  t.weighInCount = count(weigh_ins);
  t.advanceCount = count(advances);
  t.payoutCount = count(payouts);
  t.unmatchedMpesaCount = count(unmatched_open);
  t.routeIntakeCount = count(route_intakes);
  t.varianceAlertCount = count(variance_alerts);
  t.bonusRunCount = count(bonus_runs);
  t.totalBonusDeclaredKES = money(bonus_declared);
  return t;
}

}  // namespace zc
