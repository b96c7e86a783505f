// The ledger totals, served from the running tally. The tally is computed from the tables when
// it is not known (first use, or after another connection wrote to the file) and then kept up
// to date by every committed operation.
#include "ledger/coop_db.h"

namespace zc {

TCoopTotals TCoopDB::LoadTotals() {
  ForgetCachesIfChangedElsewhere();
  return Tally().ToTotals();
}

const LedgerTally& TCoopDB::Tally() {
  if (!tally_) tally_ = ComputeTally();
  return *tally_;
}

LedgerTally TCoopDB::ComputeTally() {
  // Sums are taken in hundredths: each stored value is a whole number of hundredths, and adding
  // whole numbers is exact where adding decimal fractions in floating point is not.
  LedgerTally t;
  ReadSnapshot snapshot(*this);
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(ROUND(net_qty * 100)), 0) AS qty,"
        " COALESCE(SUM(ROUND(gross_value_kes * 100)), 0) AS gross_val,"
        " COALESCE(SUM(ROUND(levy_kes * 100)), 0) AS levy_val FROM weigh_ins;");
    t.weigh_ins = q.Int("cnt");
    t.net_qty = q.Int("qty");
    t.gross_value = q.Int("gross_val");
    t.levy = q.Int("levy_val");
  }
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(ROUND(accrued_earnings_kes * 100)), 0) AS accrued,"
        " COALESCE(SUM(ROUND(open_advances_kes * 100)), 0) AS open_adv,"
        " COALESCE(SUM(ROUND(shares_kes * 100)), 0) AS sh FROM farmers;");
    t.farmers = q.Int("cnt");
    t.accrued = q.Int("accrued");
    t.open_advances = q.Int("open_adv");
    t.shares = q.Int("sh");
  }
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(ROUND(amount_kes * 100)), 0) AS tot"
        " FROM input_advances;");
    t.advances = q.Int("cnt");
    t.advances_issued = q.Int("tot");
  }
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(ROUND(net_paid_kes * 100)), 0) AS tot"
        " FROM farmer_payouts;");
    t.payouts = q.Int("cnt");
    t.paid_out = q.Int("tot");
  }
  t.unmatched_open =
      OpenQuery("SELECT COUNT(*) AS cnt FROM mpesa_unmatched WHERE status = 'OPEN';").Int("cnt");
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt,  COALESCE(SUM(CASE WHEN status = 'Transit Variance Alert'"
        " THEN 1 ELSE 0 END), 0) AS alrt FROM route_intakes;");
    t.route_intakes = q.Int("cnt");
    t.variance_alerts = q.Int("alrt");
  }
  {
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(ROUND(total_bonus_kes * 100)), 0) AS bns"
        " FROM bonus_runs;");
    t.bonus_runs = q.Int("cnt");
    t.bonus_declared = q.Int("bns");
  }
  return t;
}

}  // namespace zc
