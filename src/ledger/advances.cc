// Input advances: the advance-limit shield over the farmer's unpaid accrued earnings, the
// numbered voucher, and reading a voucher back.
#include <algorithm>
#include <charconv>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// The cap percentage without decimals ("75"), whatever the locale.
std::string WholePercent(double pct) {
  // Precision 0 rounds to the nearest whole number, so a setting of 33.4 prints as "33" while the
  // cap itself is still worked out with 33.4.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, pct, std::chars_format::fixed, 0);
  // to_chars writes no terminating zero, so the string must end at result.ptr.
  return std::string(text, result.ptr);
}

}  // namespace

// Refusals return false with the reason in error and a blank record. Those after the transaction
// has begun leave it uncommitted, and its destructor rolls it back.
bool TCoopDB::IssueAdvance(const TAdvanceInput& input, TInputAdvanceRecord& record,
                           std::string& error) {
  record = TInputAdvanceRecord();
  error.clear();
  // NaN passes this comparison on purpose: the range check below refuses it.
  if (input.amount_kes <= 0.009) {
    error = "Advance amount must be greater than KES 0.00.";
    return false;
  }
  // Filled apart from record, which receives it only after the commit, so the caller never sees a
  // voucher that was not saved.
  TInputAdvanceRecord a;
  a.item_summary = Trim(input.item_summary);
  if (a.item_summary.empty()) {
    error = "Please specify the Agro-Input items (e.g. 2x Dairy Meal 50Kg) or Advance reason.";
    return false;
  }
  // The duplicate guard compares codes in upper case, so the code is stored that way too.
  a.ref_code = UpperAscii(Trim(input.ref_code));

  // BEGIN IMMEDIATE takes the write lock before the reference and balances are read, so no other
  // connection can post between these checks and the update.
  WriteTransaction txn(*this);
  std::string location;
  if (FindReferenceUse(a.ref_code, location)) {
    error = "DUPLICATE REF GUARD: Reference \"" + a.ref_code + "\" was already used on " +
            location + ".";
    return false;
  }
  const double max_advance_pct = LoadSettings().max_advance_pct;
  double open = 0;
  {
    // The block ends this query early, which resets its cached statement before the writes below.
    Query farmer = Prepare(
        "SELECT accrued_earnings_kes, open_advances_kes, farmer_no, full_name, phone FROM farmers"
        " WHERE id = :id LIMIT 1;");
    if (!farmer.Bind(":id", input.farmer_id).Next()) {
      error = "Selected farmer record was not found.";
      return false;
    }
    a.farmer_no = farmer.Text("farmer_no");
    a.full_name = farmer.Text("full_name");
    a.phone = farmer.Text("phone");
    a.accrued_at_issue_kes = farmer.Real("accrued_earnings_kes");
    open = farmer.Real("open_advances_kes");
  }

  // The open advances grow by exactly the amount on the voucher.
  a.amount_kes = RoundMoney(input.amount_kes);
  // With 10,000 accrued and 75 percent the cap is 7,500. If 6,000 is open, 1,500 is available: a
  // request for 1,500 passes and one for 2,000 would make 8,000 and is refused.
  const double cap = RoundMoney(max_advance_pct / 100 * a.accrued_at_issue_kes);
  // The open advances can already exceed the cap, for instance after the percentage is lowered;
  // the message then shows zero, not a negative sum.
  const double available = std::max(0.0, RoundMoney(cap - open));
  a.open_advances_after_kes = RoundMoney(open + a.amount_kes);
  // Checked before the shield, whose message prints these numbers.
  const double numbers[] = {input.amount_kes, a.amount_kes, max_advance_pct,
                            cap,              available,    a.open_advances_after_kes};
  if (!std::ranges::all_of(numbers, IsLedgerNumber)) {
    error = kNumberOutOfRange;
    return false;
  }
  // The cap limits the total open after this voucher, not the voucher alone. The 0.009 absorbs
  // floating-point noise, yet one cent too much is still refused.
  if (a.open_advances_after_kes > cap + 0.009) {
    error = "ADVANCE-LIMIT SHIELD: Requested " + FormatKES(a.amount_kes) + " exceeds the " +
            WholePercent(max_advance_pct) +
            "% accrued produce cap (Accrued: " + FormatKES(a.accrued_at_issue_kes) +
            ", Max Cap: " + FormatKES(cap) + ", Already Open: " + FormatKES(open) +
            ", Available: " + FormatKES(available) + ").";
    return false;
  }

  // Numbered before anything is written: numbering may compute the running tally from the
  // tables, which must not yet contain this voucher.
  a.voucher_no = NextDocumentNo("ADV", "input_advances", "voucher_no");
  // Must follow the numbering, since a voucher without a reference uses its own number as one.
  if (a.ref_code.empty()) a.ref_code = a.voucher_no;
  a.advance_kind = Trim(input.advance_kind);
  if (a.advance_kind.empty()) a.advance_kind = "Agro-Input Store";
  a.created_at = LocalTimestamp();
  a.farmer_id = input.farmer_id;
  // Stores the very figure printed on the voucher, so balance and voucher agree. The update also
  // fires the change-log trigger for this farmer.
  Prepare("UPDATE farmers SET open_advances_kes = :oa WHERE id = :id;")
      .Bind(":oa", a.open_advances_after_kes)
      .Bind(":id", input.farmer_id)
      .Exec();
  InsertAdvance(a);

  // These changes reach the cached tally only once COMMIT has succeeded, so a rollback leaves it
  // untouched.
  LedgerTally& change = txn.tally();
  change.advances += 1;
  change.advances_issued += Hundredths(a.amount_kes);
  // Taken as the difference of the two balances, so the tally moves exactly as the stored column
  // does.
  change.open_advances += Hundredths(a.open_advances_after_kes) - Hundredths(open);
  txn.Commit();
  record = std::move(a);
  return true;
}

// Writes only the voucher row and sets its id in the record. The caller must hold the transaction
// and update the farmer's balance and the tally itself.
void TCoopDB::InsertAdvance(TInputAdvanceRecord& a) {
  Prepare(
      "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary, ref_code,"
      "   amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at) VALUES (:vn,"
      " :fid, :ak, :is, :rc, :am, :oa, :ac, :ca);")
      .Bind(":vn", a.voucher_no)
      .Bind(":fid", a.farmer_id)
      .Bind(":ak", a.advance_kind)
      .Bind(":is", a.item_summary)
      .Bind(":rc", a.ref_code)
      .Bind(":am", a.amount_kes)
      .Bind(":oa", a.open_advances_after_kes)
      .Bind(":ac", a.accrued_at_issue_kes)
      .Bind(":ca", a.created_at)
      .Exec();
  // Read straight after the insert, because another insert on this connection would replace the
  // value.
  a.id = LastInsertId();
}

// Matches the trimmed number exactly, including case. Name and phone come from the farmer's
// present row, while the amounts are those stored at issue. A blank or unknown number gives false
// and a blank record.
bool TCoopDB::LoadAdvance(std::string_view voucher_no, TInputAdvanceRecord& record) {
  record = TInputAdvanceRecord();
  const std::string voucher = Trim(voucher_no);
  if (voucher.empty()) return false;
  Query q = Prepare(
      "SELECT a.*, f.farmer_no, f.full_name, f.phone FROM input_advances a JOIN farmers f"
      " ON f.id = a.farmer_id WHERE a.voucher_no = :vn LIMIT 1;");
  if (!q.Bind(":vn", voucher).Next()) return false;
  record.id = static_cast<int32_t>(q.Int("id"));
  record.voucher_no = q.Text("voucher_no");
  record.farmer_id = static_cast<int32_t>(q.Int("farmer_id"));
  record.farmer_no = q.Text("farmer_no");
  record.full_name = q.Text("full_name");
  record.phone = q.Text("phone");
  record.advance_kind = q.Text("advance_kind");
  record.item_summary = q.Text("item_summary");
  record.ref_code = q.Text("ref_code");
  record.amount_kes = q.Real("amount_kes");
  record.open_advances_after_kes = q.Real("open_advances_after_kes");
  record.accrued_at_issue_kes = q.Real("accrued_at_issue_kes");
  record.created_at = q.Text("created_at");
  return true;
}

}  // namespace zc
