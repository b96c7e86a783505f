// Farmer payouts: the whole accrued balance settled at once, open advances checked off first and
// an optional share-capital retention, under a payment reference used nowhere else.
#include <algorithm>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

// Settles one farmer's balance in a local record p and moves it into the caller's record only
// after the commit, so each refusal leaves record blank and error set, with no row written. With
// 5000 accrued, 1200 in open advances and 300 to retain, 1200 is recovered, 3800 remains, 300 goes
// to shares and 3500 is paid.
bool TCoopDB::PayoutFarmer(const TPayoutInput& input, TFarmerPayoutRecord& record,
                           std::string& error) {
  record = TFarmerPayoutRecord();
  error.clear();
  TFarmerPayoutRecord p;
  // Same form as the receipt codes StatementReader yields, so FindReferenceUse is asked about
  // payout references and paybill receipts in one spelling.
  p.ref_code = UpperAscii(Trim(input.ref_code));
  if (p.ref_code.empty()) {
    error = "Payment reference code (M-Pesa B2C / Bank / FOSA Ref) is required.";
    return false;
  }

  // Opened before the duplicate check and the balance read, so that both belong to the same
  // transaction as the writes that rely on them.
  WriteTransaction txn(*this);
  std::string location;
  if (FindReferenceUse(p.ref_code, location)) {
    error = "DUPLICATE REF GUARD: Reference \"" + p.ref_code + "\" was already recorded on " +
            location + ".";
    return false;
  }
  // The balances before the payout, kept apart from p because the tally at the end needs them to
  // work out the change.
  double open = 0, shares = 0;
  {
    // The block ends this query before the same farmers row is updated below.
    Query farmer = Prepare(
        "SELECT accrued_earnings_kes, open_advances_kes, shares_kes, farmer_no, full_name, phone"
        " FROM farmers WHERE id = :id LIMIT 1;");
    if (!farmer.Bind(":id", input.farmer_id).Next()) {
      error = "Selected farmer record was not found.";
      return false;
    }
    p.farmer_no = farmer.Text("farmer_no");
    p.full_name = farmer.Text("full_name");
    p.phone = farmer.Text("phone");
    p.gross_accrued_kes = farmer.Real("accrued_earnings_kes");
    open = farmer.Real("open_advances_kes");
    shares = farmer.Real("shares_kes");
  }
  // Anything under a cent counts as nothing owed; a balance of 0.01 still passes.
  if (p.gross_accrued_kes <= 0.009) {
    error = "OVER-PAYOUT GUARD: Farmer currently has KES 0.00 unpaid accrued produce earnings.";
    return false;
  }

  // Check-off: the open advances are recovered first, as far as the earnings cover them.
  p.advances_recovered_kes = std::min(open, p.gross_accrued_kes);
  const double net_after_checkoff = RoundMoney(p.gross_accrued_kes - p.advances_recovered_kes);
  // A zero or negative request means no retention. The raw input is range-checked below as well,
  // since this line would otherwise hide it.
  p.share_retained_kes = RoundMoney(input.share_retain_kes > 0 ? input.share_retain_kes : 0.0);
  // May be zero or negative at this point; the retention check below turns those cases away before
  // anything is stored.
  p.net_paid_kes = RoundMoney(net_after_checkoff - p.share_retained_kes);
  p.shares_after_kes = RoundMoney(shares + p.share_retained_kes);
  p.open_advances_after_kes = RoundMoney(open - p.advances_recovered_kes);
  // Checked before the retention refusal, whose message prints these numbers.
  const double numbers[] = {input.share_retain_kes,   p.gross_accrued_kes,
                            p.advances_recovered_kes, net_after_checkoff,
                            p.share_retained_kes,     p.net_paid_kes,
                            p.shares_after_kes,       p.open_advances_after_kes};
  if (!std::ranges::all_of(numbers, IsLedgerNumber)) {
    error = kNumberOutOfRange;
    return false;
  }
  // Equality is refused too, so a payout always pays something. This also stops a payout whose
  // advances take all the earnings: 5000 accrued against 6000 open leaves 0, and a retention of 0
  // is not below it.
  if (p.share_retained_kes >= net_after_checkoff) {
    error = "Share capital retention (" + FormatKES(p.share_retained_kes) +
            ") cannot equal or exceed net earnings after advance check-off (" +
            FormatKES(net_after_checkoff) + ").";
    return false;
  }

  // Numbered before anything is written: numbering may compute the running tally from the
  // tables, which must not yet contain this payout.
  p.voucher_no = NextDocumentNo("PAY", "farmer_payouts", "voucher_no");
  p.payment_mode = Trim(input.payment_mode);
  if (p.payment_mode.empty()) p.payment_mode = "M-Pesa B2C";
  p.created_at = LocalTimestamp();
  p.farmer_id = input.farmer_id;
  p.notes = Trim(input.notes);
  // Writes absolute balances, unlike the relative updates in ApplyPayment, so they hold only while
  // nothing changes this row between the read above and here.
  Prepare(
      "UPDATE farmers SET accrued_earnings_kes = 0, open_advances_kes = :oa, shares_kes = :sh"
      " WHERE id = :id;")
      .Bind(":oa", p.open_advances_after_kes)
      .Bind(":sh", p.shares_after_kes)
      .Bind(":id", input.farmer_id)
      .Exec();
  // The balances after the payout are stored with it, so the voucher keeps showing them when the
  // farmer's row moves on.
  Prepare(
      "INSERT INTO farmer_payouts (voucher_no, farmer_id, payment_mode, ref_code,"
      " gross_accrued_kes,   advances_recovered_kes, share_retained_kes, net_paid_kes,"
      " shares_after_kes, open_advances_after_kes, notes, created_at) VALUES (:vn, :fid, :pm,"
      " :rc, :ga, :ar, :sr, :np, :sa, :oa, :nt, :ca);")
      .Bind(":vn", p.voucher_no)
      .Bind(":fid", input.farmer_id)
      .Bind(":pm", p.payment_mode)
      .Bind(":rc", p.ref_code)
      .Bind(":ga", p.gross_accrued_kes)
      .Bind(":ar", p.advances_recovered_kes)
      .Bind(":sr", p.share_retained_kes)
      .Bind(":np", p.net_paid_kes)
      .Bind(":sa", p.shares_after_kes)
      .Bind(":oa", p.open_advances_after_kes)
      .Bind(":nt", p.notes)
      .Bind(":ca", p.created_at)
      .Exec();
  // Must directly follow the payout's insert, as another insert would change the id returned.
  p.id = LastInsertId();

  // Mirrors the two statements above and has to be filled before Commit. Advances and shares move
  // by the difference of the converted balances, after minus before.
  LedgerTally& change = txn.tally();
  change.payouts += 1;
  change.paid_out += Hundredths(p.net_paid_kes);
  change.accrued -= Hundredths(p.gross_accrued_kes);
  change.open_advances += Hundredths(p.open_advances_after_kes) - Hundredths(open);
  change.shares += Hundredths(p.shares_after_kes) - Hundredths(shares);
  txn.Commit();
  record = std::move(p);
  return true;
}

// Finds a voucher by its trimmed number; a blank or unknown number returns false with record
// reset. Amounts come from the payout row as stored, but the farmer's number, name and phone come
// from the farmers table as it is now.
bool TCoopDB::LoadPayout(std::string_view voucher_no, TFarmerPayoutRecord& record) {
  record = TFarmerPayoutRecord();
  const std::string voucher = Trim(voucher_no);
  if (voucher.empty()) return false;
  // Only three named farmer columns are joined in, so "id" below is the payout's own.
  Query q = Prepare(
      "SELECT p.*, f.farmer_no, f.full_name, f.phone FROM farmer_payouts p JOIN farmers f"
      " ON f.id = p.farmer_id WHERE p.voucher_no = :vn LIMIT 1;");
  if (!q.Bind(":vn", voucher).Next()) return false;
  record.id = static_cast<int32_t>(q.Int("id"));
  record.voucher_no = q.Text("voucher_no");
  record.farmer_id = static_cast<int32_t>(q.Int("farmer_id"));
  record.farmer_no = q.Text("farmer_no");
  record.full_name = q.Text("full_name");
  record.phone = q.Text("phone");
  record.payment_mode = q.Text("payment_mode");
  record.ref_code = q.Text("ref_code");
  record.gross_accrued_kes = q.Real("gross_accrued_kes");
  record.advances_recovered_kes = q.Real("advances_recovered_kes");
  record.share_retained_kes = q.Real("share_retained_kes");
  record.net_paid_kes = q.Real("net_paid_kes");
  record.shares_after_kes = q.Real("shares_after_kes");
  record.open_advances_after_kes = q.Real("open_advances_after_kes");
  record.notes = q.Text("notes");
  record.created_at = q.Text("created_at");
  return true;
}

}  // namespace zc
