// Corrections by reversal: a wrong weigh-in or advance is never edited or deleted; a reversing
// row of the same table, numbered in the same series, carries the original's quantities and
// amounts negated and moves the farmer's balances back.
//
// ledger_reversals links the two rows: kind 'weigh_in' (ids of weigh_ins) or 'advance' (ids of
// input_advances), original_id, reversal_id, the reason as given and the posting time. A row
// appears at most once as an original and at most once as a reversal.
//
// A weigh-in reversal keeps the original's delivery date, session and grade, so that intake
// figures by day and session net out; its notes read "Reversal of WGH-...: reason". The farmer's
// accrued earnings fall by the amount credited and may go below zero when the farmer was paid
// since: later deliveries fill the gap before the next payout pays anything.
//
// An advance reversal's item summary reads "Reversal of ADV-...: reason", its reference is its
// own voucher number, its open_advances_after_kes is the farmer's open advances after it and its
// accrued_at_issue_kes the farmer's accrued earnings after it. Open advances are one balance,
// recovered by check-off and paybill repayments without saying from which voucher, so what is
// still open of the advance is the smaller of its amount and the farmer's open advances. That
// part leaves the open advances; the rest was already recovered from the farmer's earnings for
// an advance that should not have existed, and is credited back to the accrued earnings.
#include <algorithm>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// The trimmed reason, or false with the refusal.
bool ReadReason(std::string_view given, std::string& reason, std::string& error) {
  reason = Trim(given);
  if (reason.empty()) {
    error = "Give the reason for the reversal.";
    return false;
  }
  if (Utf8Length(reason) > kMaxReversalReason) {
    error = "Keep the reason for the reversal to " + std::to_string(kMaxReversalReason) +
            " characters or fewer.";
    return false;
  }
  return true;
}

}  // namespace

// Refuses, naming `number`, when row `id` of `kind` is a reversal or was already reversed.
bool TCoopDB::MayReverse(const char* kind, int32_t id, const std::string& number,
                         std::string& error) {
  Query link = Prepare(
      "SELECT original_id, reversal_id FROM ledger_reversals WHERE kind = :k AND"
      " (original_id = :id OR reversal_id = :id) LIMIT 1;");
  if (!link.Bind(":k", kind).Bind(":id", id).Next()) return true;
  if (link.Int("reversal_id") == id) {
    error = "A reversal cannot itself be reversed.";
    return false;
  }
  error = (std::string_view(kind) == "weigh_in" ? "Weigh-in ticket " : "Advance voucher ") +
          number + " is already reversed.";
  return false;
}

void TCoopDB::LinkReversal(const char* kind, int32_t original_id, int32_t reversal_id,
                           const std::string& reason, const std::string& created_at) {
  Prepare(
      "INSERT INTO ledger_reversals (kind, original_id, reversal_id, reason, created_at)"
      " VALUES (:k, :o, :r, :rs, :ca);")
      .Bind(":k", kind)
      .Bind(":o", original_id)
      .Bind(":r", reversal_id)
      .Bind(":rs", reason)
      .Bind(":ca", created_at)
      .Exec();
}

bool TCoopDB::ReverseWeighIn(std::string_view ticket_no, std::string_view reason,
                             TWeighInRecord& reversal, std::string& error) {
  reversal = TWeighInRecord();
  error.clear();
  std::string why;
  if (!ReadReason(reason, why, error)) return false;

  WriteTransaction txn(*this);
  TWeighInRecord w;
  if (!LoadWeighIn(ticket_no, w)) {
    error = kWeighInNotFound;
    return false;
  }
  if (!MayReverse("weigh_in", w.id, w.ticket_no, error)) return false;
  double farmer_qty = 0, farmer_accrued = 0;
  {
    Query farmer = Prepare(
        "SELECT total_net_qty, accrued_earnings_kes FROM farmers WHERE id = :id LIMIT 1;");
    farmer.Bind(":id", w.farmer_id).Next();
    farmer_qty = farmer.Real("total_net_qty");
    farmer_accrued = farmer.Real("accrued_earnings_kes");
  }

  const std::string original_no = w.ticket_no;
  const int32_t original_id = w.id;
  w.gross_weight = -w.gross_weight;
  w.tare_weight = -w.tare_weight;
  w.net_qty = -w.net_qty;
  w.gross_value_kes = -w.gross_value_kes;
  w.levy_kes = -w.levy_kes;
  w.net_credited_kes = -w.net_credited_kes;
  w.cumulative_qty_after = RoundMoney(farmer_qty + w.net_qty);
  w.accrued_after_kes = RoundMoney(farmer_accrued + w.net_credited_kes);
  if (!IsLedgerNumber(w.cumulative_qty_after) || !IsLedgerNumber(w.accrued_after_kes)) {
    error = kNumberOutOfRange;
    return false;
  }
  // Numbered before anything is written, as every posting is.
  w.ticket_no = NextDocumentNo("WGH", "weigh_ins", "ticket_no");
  w.notes = "Reversal of " + original_no + ": " + why;
  w.created_at = LocalTimestamp();
  w.weight_source.clear();  // the reversal weighed nothing
  Prepare("UPDATE farmers SET total_net_qty = :tq, accrued_earnings_kes = :ac WHERE id = :id;")
      .Bind(":tq", w.cumulative_qty_after)
      .Bind(":ac", w.accrued_after_kes)
      .Bind(":id", w.farmer_id)
      .Exec();
  InsertWeighIn(w, farmer_accrued, txn.tally());
  LinkReversal("weigh_in", original_id, w.id, why, w.created_at);
  CancelSmsReceipt(original_id);
  txn.Commit();
  reversal = std::move(w);
  return true;
}

bool TCoopDB::ReverseAdvance(std::string_view voucher_no, std::string_view reason,
                             TInputAdvanceRecord& reversal, double& credited_back_kes,
                             std::string& error) {
  reversal = TInputAdvanceRecord();
  credited_back_kes = 0;
  error.clear();
  std::string why;
  if (!ReadReason(reason, why, error)) return false;

  WriteTransaction txn(*this);
  TInputAdvanceRecord a;
  if (!LoadAdvance(voucher_no, a)) {
    error = kAdvanceNotFound;
    return false;
  }
  if (!MayReverse("advance", a.id, a.voucher_no, error)) return false;
  double accrued = 0, open = 0;
  {
    Query farmer = Prepare(
        "SELECT accrued_earnings_kes, open_advances_kes FROM farmers WHERE id = :id LIMIT 1;");
    farmer.Bind(":id", a.farmer_id).Next();
    accrued = farmer.Real("accrued_earnings_kes");
    open = farmer.Real("open_advances_kes");
  }

  const std::string original_no = a.voucher_no;
  const int32_t original_id = a.id;
  const double still_open = std::clamp(open, 0.0, a.amount_kes);
  const double credited_back = RoundMoney(a.amount_kes - still_open);
  a.amount_kes = -a.amount_kes;
  a.open_advances_after_kes = RoundMoney(open - still_open);
  a.accrued_at_issue_kes = RoundMoney(accrued + credited_back);
  if (!IsLedgerNumber(a.accrued_at_issue_kes)) {
    error = kNumberOutOfRange;
    return false;
  }
  a.voucher_no = NextDocumentNo("ADV", "input_advances", "voucher_no");
  a.ref_code = a.voucher_no;
  a.item_summary = "Reversal of " + original_no + ": " + why;
  if (credited_back > 0)
    a.item_summary += " (" + FormatKES(credited_back) +
                      " already recovered, credited back to earnings)";
  a.created_at = LocalTimestamp();
  Prepare(
      "UPDATE farmers SET open_advances_kes = :oa, accrued_earnings_kes = :ac WHERE id = :id;")
      .Bind(":oa", a.open_advances_after_kes)
      .Bind(":ac", a.accrued_at_issue_kes)
      .Bind(":id", a.farmer_id)
      .Exec();
  InsertAdvance(a);
  LinkReversal("advance", original_id, a.id, why, a.created_at);

  LedgerTally& change = txn.tally();
  change.advances += 1;
  change.advances_issued += Hundredths(a.amount_kes);
  change.open_advances += Hundredths(a.open_advances_after_kes) - Hundredths(open);
  change.accrued += Hundredths(a.accrued_at_issue_kes) - Hundredths(accrued);
  txn.Commit();
  credited_back_kes = credited_back;
  reversal = std::move(a);
  return true;
}

}  // namespace zc
