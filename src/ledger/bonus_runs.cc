// Seasonal bonus runs: a declared bonus rate applied to every farmer's all-time delivered
// quantity. A declaration is a record for reporting; no farmer balance changes.
#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

// Validates the input, totals the eligible farmers and saves one summary row. A refusal returns
// false with a blank record and the reason in error.
bool TCoopDB::RecordBonusRun(const TBonusRunInput& input, TBonusRunRecord& record,
                             std::string& error) {
  record = TBonusRunRecord();
  error.clear();
  const std::string label = Trim(input.period_label);
  if (label.empty()) {
    error =
        "Please enter the Seasonal Bonus Period Label (e.g. 2026 Annual Second Payment / Bonus).";
    return false;
  }
  // Written as a negation so that NaN is refused here too; infinity passes and is caught by the
  // range check below.
  if (!(input.bonus_rate_per_unit > 0.009)) {
    error = "Seasonal bonus rate per unit must be greater than KES 0.00.";
    return false;
  }
  std::string date = Trim(input.run_date);
  // Only a blank date is replaced by today's; other text is stored as given, trimmed.
  if (date.empty()) date = LocalDate();
  // Rounded before multiplying, so the total follows from the rate that is stored.
  const double rate = RoundMoney(input.bonus_rate_per_unit);
  const std::string trimmed_notes = Trim(input.notes);

  WriteTransaction txn(*this);
  int32_t eligible = 0;
  double total_qty = 0;
  {
    // The base is the all-time delivered quantity: the period label does not limit it.
    Query q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(total_net_qty), 0) AS qty FROM farmers"
        " WHERE total_net_qty > 0.009;");
    // An aggregate without GROUP BY yields one row even when no farmer qualifies, so such a run is
    // recorded with zeros.
    eligible = static_cast<int32_t>(q.Int("cnt"));
    total_qty = RoundMoney(q.Real("qty"));
  }
  // For example, 1,200.5 units at 2.50 give 3,001.25. The product is rounded once, so it can
  // differ by cents from a sum of bonuses rounded per farmer.
  const double total_bonus = RoundMoney(total_qty * rate);
  for (double value : {rate, total_qty, total_bonus}) {
    if (!IsLedgerNumber(value)) {
      error = kNumberOutOfRange;
      return false;
    }
  }

  Prepare(
      "INSERT INTO bonus_runs ( run_date, period_label, bonus_rate_per_kg, eligible_farmers,"
      " total_kg, total_bonus_kes, notes) VALUES ( :dt, :pl, :br, :ef, :tk, :tb, :nt);")
      .Bind(":dt", date)
      .Bind(":pl", label)
      .Bind(":br", rate)
      .Bind(":ef", eligible)
      .Bind(":tk", total_qty)
      .Bind(":tb", total_bonus)
      .Bind(":nt", trimmed_notes)
      .Exec();
  const int32_t id = LastInsertId();
  // Merged into the cached tally by Commit, and dropped if the transaction rolls back.
  txn.tally().bonus_runs += 1;
  txn.tally().bonus_declared += Hundredths(total_bonus);
  txn.Commit();

  record.id = id;
  record.run_date = date;
  record.period_label = label;
  record.bonus_rate_per_kg = rate;
  record.eligible_farmers = eligible;
  record.total_kg = total_qty;
  record.total_bonus_kes = total_bonus;
  record.notes = trimmed_notes;
  return true;
}

}  // namespace zc
