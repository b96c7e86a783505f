// The advance voucher ("ISSUED") and the payout voucher ("PAID OUT"). The figures are the ones
// stored with the voucher; the advance cap and the levy label are the settings in force now.
#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {

namespace {

using receipt_internal::AppendSignLine;
using receipt_internal::AppendTemplate;
using receipt_internal::Markup;
using receipt_internal::Value;

// Every figure in KES on both vouchers is formatted here, so a table cell and the large total
// below it read alike.
std::string Money(double amount) { return TCoopDB::FormatKES(amount); }

// The header from the address line to the end of the grid's farmer item, shared by both vouchers.
void AppendVoucherHeader(std::string& out, const TCoopSettings& s, std::string_view badge,
                         std::string_view voucher_no, std::string_view created_at,
                         std::string_view farmer_no, std::string_view full_name,
                         std::string_view phone) {
  // The text starts in the middle of the block that AppendPaperStart leaves open: it closes three
  // divs that were opened there, and it leaves the jr-grid div open. Each caller must therefore
  // call AppendPaperStart just before and end the grid itself after adding its own items. The
  // badge goes in as Markup, so the caller passes finished HTML with "&amp;" already written out,
  // while names, numbers and settings go in as Value.
  AppendTemplate(out,
                 "<div class=\"jr-sub\">%s &bull; %s</div></div></div><div class=\"jr-docbox\">"
                 "<span class=\"jr-badge\">%s</span><div style=\"font-size:16px;font-weight:900;"
                 "margin-top:6px\">%s</div><div class=\"jr-sub\">%s</div></div></div>"
                 "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Farmer:</strong> %s "
                 "&mdash; %s (%s)</div>",
                 {Value(s.address_line), Value(s.coop_reg_info), Markup(badge), Value(voucher_no),
                  Value(created_at), Value(farmer_no), Value(full_name), Value(phone)});
}

// The foot: the barcode strip of the voucher number and the stamp dated with the issue date.
void AppendVoucherFoot(std::string& out, const TCoopSettings& s, std::string_view voucher_no,
                       std::string_view created_at, std::string_view status) {
  // The last closing div ends the paper that AppendPaperStart opened, so nothing belonging to the
  // sheet may be appended after this. The stamp gets the first ten characters of created_at, the
  // length of a YYYY-MM-DD date, while the header shows created_at in full. The barcode and the
  // stamp are markup built by their own functions and go in as Markup.
  AppendTemplate(out, "<div class=\"jr-foot\"><div>%s</div>%s</div></div>",
                 {Markup(TReceiptFormatter::BarcodeSvg(voucher_no)),
                  Markup(TReceiptFormatter::StampSvg(s, Utf8Prefix(created_at, 10), status))});
}

}  // namespace

// Builds the voucher from top to bottom in one string. The order of the calls is fixed, because
// the header, the grid items and the foot each close elements that an earlier call opened.
std::string TReceiptFormatter::AdvanceVoucherHtml(const TInputAdvanceRecord& r,
                                                  const TCoopSettings& s) {
  // The cap is a current setting while the accrued amount beside it is stored, so a voucher
  // printed again after the setting changes shows the new cap next to the old amount.
  std::string cap;
  receipt_internal::AppendFixed(cap, s.max_advance_pct, 0);

  std::string out;
  // Room for a typical sheet, to save repeated growth while appending; it is no limit, and a
  // longer voucher still fits.
  out.reserve(16384);
  receipt_internal::AppendPaperStart(out, s, 54);
  AppendVoucherHeader(out, s, "AGRO-INPUT &amp; ADVANCE VOUCHER", r.voucher_no, r.created_at,
                      r.farmer_no, r.full_name, r.phone);
  // Three more items for the grid that the header left open; the last closing div ends it. The
  // values fill the placeholders in order, so a new item needs its placeholder and its value at
  // the same position.
  AppendTemplate(out,
                 "<div class=\"jr-kv\"><strong>Advance Type:</strong> %s</div>"
                 "<div class=\"jr-kv\"><strong>Store / Ref Code:</strong> %s</div>"
                 "<div class=\"jr-kv\"><strong>Accrued Produce Backing:</strong> %s "
                 "(Max %s% Cap)</div></div>",
                 {Value(r.advance_kind), Value(r.ref_code), Value(Money(r.accrued_at_issue_kes)),
                  Markup(cap)});
  // The last column is the balance stored with the voucher, not a sum made here, so later advances
  // or recoveries do not alter a reprint.
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr>"
                 "<th>Inputs / Advance Particulars</th><th class=\"jr-num\">Issued KES</th>"
                 "<th class=\"jr-num\">Total Open Check-Off</th></tr></thead><tbody><tr><td>"
                 "<strong>%s</strong></td><td class=\"jr-num\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\">%s</td></tr></tbody></table></div>",
                 {Value(r.item_summary), Value(Money(r.amount_kes)),
                  Value(Money(r.open_advances_after_kes))});
  // The words and the figure both come from r.amount_kes, as does the issued amount in the table,
  // so a change of source must be made in all three places.
  AppendTemplate(out,
                 "<div class=\"jr-tot\"><div><div style=\"font-weight:800\">%s</div>"
                 "<div class=\"jr-sub\">Authorised for automatic check-off recovery from "
                 "upcoming produce payout.</div></div><div style=\"font-size:21px;"
                 "font-weight:900\">%s</div></div>",
                 {Value(TCoopDB::AmountInWords(r.amount_kes)), Value(Money(r.amount_kes))});
  // The signature block is opened and closed by hand, so each AppendSignLine call has to stay
  // between these two appends.
  out += "<div class=\"jr-signs\">";
  AppendSignLine(out, "Store / Advance Clerk");
  AppendSignLine(out, "Farmer Check-Off Signature");
  // The first two signers are fixed for this voucher; the third takes its title from the settings.
  AppendSignLine(out, s.sign2_title);
  out += "</div>";
  AppendVoucherFoot(out, s, r.voucher_no, r.created_at, "ISSUED");
  return out;
}

// Has the same frame as the advance voucher, so the header must follow the paper start and the
// foot must come last; the grid items, the table and the signers differ.
std::string TReceiptFormatter::PayoutVoucherHtml(const TFarmerPayoutRecord& r,
                                                 const TCoopSettings& s) {
  std::string out;
  out.reserve(16384);
  receipt_internal::AppendPaperStart(out, s, 54);
  AppendVoucherHeader(out, s, "FARMER PRODUCE PAYOUT VOUCHER", r.voucher_no, r.created_at,
                      r.farmer_no, r.full_name, r.phone);
  // Completes and closes the grid the header left open. Shares and open advance are the balances
  // stored with the payout, not today's.
  AppendTemplate(out,
                 "<div class=\"jr-kv\"><strong>Payout Channel &amp; Ref:</strong> %s &bull; "
                 "<code>%s</code></div><div class=\"jr-kv\"><strong>Updated Co-op Shares:"
                 "</strong> %s</div><div class=\"jr-kv\"><strong>Remaining Open Advance:</strong>"
                 " %s</div></div>",
                 {Value(r.payment_mode), Value(r.ref_code), Value(Money(r.shares_after_kes)),
                  Value(Money(r.open_advances_after_kes))});
  // Nothing is calculated here: the four amounts are printed as stored. The minus signs belong to
  // the template, so the two deductions must be stored as positive numbers. With 10000 accrued,
  // 2500 recovered and 500 retained, the record must already hold 7000 as net_paid_kes for the
  // rows to add up.
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr>"
                 "<th>Settlement Line</th><th class=\"jr-num\">Amount (KES)</th></tr></thead>"
                 "<tbody><tr><td>Gross Accrued Produce Earnings (Net of %s)</td>"
                 "<td class=\"jr-num\">%s</td></tr><tr><td>Less Agro-Input Store &amp; Cash "
                 "Advances Recovered (Check-Off)</td><td class=\"jr-num\">-%s</td></tr>"
                 "<tr><td>Less Co-op Share Capital Retention</td><td class=\"jr-num\">-%s</td>"
                 "</tr><tr><td><strong>NET DISBURSED TO FARMER</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td></tr></tbody></table></div>",
                 {Value(s.levy_label), Value(Money(r.gross_accrued_kes)),
                  Value(Money(r.advances_recovered_kes)), Value(Money(r.share_retained_kes)),
                  Value(Money(r.net_paid_kes))});
  // The small line under the words holds the payout's notes; with empty notes the div stays and is
  // merely blank.
  AppendTemplate(out,
                 "<div class=\"jr-tot\"><div><div style=\"font-weight:800\">%s</div>"
                 "<div class=\"jr-sub\">%s</div></div><div style=\"font-size:22px;"
                 "font-weight:900\">%s</div></div>",
                 {Value(TCoopDB::AmountInWords(r.net_paid_kes)), Value(r.notes),
                  Value(Money(r.net_paid_kes))});
  out += "<div class=\"jr-signs\">";
  // All three signers come from the settings here, unlike on the advance voucher.
  AppendSignLine(out, s.sign1_title);
  AppendSignLine(out, s.sign2_title);
  AppendSignLine(out, s.sign3_title);
  out += "</div>";
  AppendVoucherFoot(out, s, r.voucher_no, r.created_at, "PAID OUT");
  return out;
}

}  // namespace zc
