/*
 * Checks the HTML of the advance and payout vouchers by comparing whole documents with a template
 * written out here, then probes cap rounding and escaping with short searches. VoucherHead()
 * builds the opening that both share, and each test adds its own items, table, totals, signatures
 * and foot. The stylesheet, crest, barcode and stamp come from the formatter itself, so these
 * tests fix their place and arguments but not their content. Any change to the markup, even a
 * space, has to be made in the expected strings too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/receipt_formatter.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

// VoucherHead() repeats the name, address, registration text and colour as literals, so change
// them in both places. The "&" in the levy label is there to be escaped: the payout table must
// show it as "&amp;".
TCoopSettings DairySettings() {
  TCoopSettings s;
  s.coop_name = "Githunguri Dairy";
  s.address_line = "P.O. Box 100";
  s.coop_reg_info = "Reg CS/9";
  s.levy_label = "Chilling & Transport Levy";
  s.max_advance_pct = 70;
  s.brand_color = "#15803d";
  s.sign1_title = "Cooler Milk Grader";
  s.sign2_title = "Society Manager";
  s.sign3_title = "Management Committee Chair";
  return s;
}

TInputAdvanceRecord Advance() {
  TInputAdvanceRecord r;
  r.voucher_no = "ADV-2025-0007";
  r.farmer_no = "F0104";
  r.full_name = "Wanjiru Kamau";
  r.phone = "+254712345678";
  r.advance_kind = "Agro-Vet Store";
  r.item_summary = "Dairy meal 2 bags";
  r.ref_code = "STR-88";
  r.amount_kes = 3500;
  r.open_advances_after_kes = 5200;
  r.accrued_at_issue_kes = 12000.4;
  r.created_at = "2025-03-14 09:41:07";
  return r;
}

// The amounts balance: 20000 - 5200 - 500 = 14300. The "<" in the reference must come out as
// "&lt;", and the zero advance balance must still be printed, as "KES 0.00".
TFarmerPayoutRecord Payout() {
  TFarmerPayoutRecord r;
  r.voucher_no = "PAY-2025-0003";
  r.farmer_no = "F0104";
  r.full_name = "Wanjiru Kamau";
  r.phone = "+254712345678";
  r.payment_mode = "M-Pesa";
  r.ref_code = "QK<7";
  r.gross_accrued_kes = 20000;
  r.advances_recovered_kes = 5200;
  r.share_retained_kes = 500;
  r.net_paid_kes = 14300;
  r.shares_after_kes = 1500;
  r.open_advances_after_kes = 0;
  r.created_at = "2025-03-31 16:00:00";
  return r;
}

// The shell's opening up to the end of the farmer item, as both vouchers print it.
std::string VoucherHead(const TCoopSettings& s, const std::string& badge,
                        const std::string& voucher_no, const std::string& created_at) {
  // The farmer line is fixed text, so this fits only records with the number, name and phone used
  // by Advance() and Payout(). The badge goes in unchanged, which is why callers pass it already
  // escaped. The "jr-grid" element is left open on purpose: the caller appends its remaining items
  // and then closes it.
  return F::Stylesheet("#15803d") +
         "<div class=\"jr-paper\"><div class=\"jr-hdr\"><div class=\"jr-brand\">" +
         F::CrestHtml(s, 54) +
         "<div><h2 class=\"jr-title\">Githunguri Dairy</h2><div class=\"jr-sub\">P.O. Box 100 "
         "&bull; Reg CS/9</div></div></div><div class=\"jr-docbox\"><span class=\"jr-badge\">" +
         badge + "</span><div style=\"font-size:16px;font-weight:900;margin-top:6px\">" +
         voucher_no + "</div><div class=\"jr-sub\">" + created_at +
         "</div></div></div><div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Farmer:</strong>"
         " F0104 &mdash; Wanjiru Kamau (+254712345678)</div>";
}

TEST(Vouchers, AdvanceVoucherIsTheTemplateFilledInOrder) {
  const TCoopSettings s = DairySettings();
  // The header shows the full creation time while the stamp gets just its date, the first 10
  // characters. The third signature line carries the same text as sign2_title; the first two are
  // not among the titles set in DairySettings().
  const std::string expected =
      VoucherHead(s, "AGRO-INPUT &amp; ADVANCE VOUCHER", "ADV-2025-0007",
                  "2025-03-14 09:41:07") +
      "<div class=\"jr-kv\"><strong>Advance Type:</strong> Agro-Vet Store</div>"
      "<div class=\"jr-kv\"><strong>Store / Ref Code:</strong> STR-88</div>"
      "<div class=\"jr-kv\"><strong>Accrued Produce Backing:</strong> KES 12,000.40 "
      "(Max 70% Cap)</div></div>"
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Inputs / Advance "
      "Particulars</th><th class=\"jr-num\">Issued KES</th><th class=\"jr-num\">Total Open "
      "Check-Off</th></tr></thead><tbody><tr><td><strong>Dairy meal 2 bags</strong></td>"
      "<td class=\"jr-num\"><strong>KES 3,500.00</strong></td><td class=\"jr-num\">"
      "KES 5,200.00</td></tr></tbody></table></div>"
      "<div class=\"jr-tot\"><div><div style=\"font-weight:800\">Kenya Shillings Three Thousand "
      "Five Hundred Only</div><div class=\"jr-sub\">Authorised for automatic check-off recovery "
      "from upcoming produce payout.</div></div><div style=\"font-size:21px;font-weight:900\">"
      "KES 3,500.00</div></div>"
      "<div class=\"jr-signs\"><div><div class=\"jr-sign-line\">Store / Advance Clerk</div></div>"
      "<div><div class=\"jr-sign-line\">Farmer Check-Off Signature</div></div>"
      "<div><div class=\"jr-sign-line\">Society Manager</div></div></div>"
      "<div class=\"jr-foot\"><div>" +
      F::BarcodeSvg("ADV-2025-0007") + "</div>" + F::StampSvg(s, "2025-03-14", "ISSUED") +
      "</div></div>";
  EXPECT_EQ(F::AdvanceVoucherHtml(Advance(), s), expected);
}

TEST(Vouchers, PayoutVoucherIsTheTemplateFilledInOrder) {
  const TCoopSettings s = DairySettings();
  // Here the signature lines show the three titles from the settings in order. Deductions are
  // stored as positive amounts and get their minus sign in the table, so 5200 becomes "-KES
  // 5,200.00".
  const std::string expected =
      VoucherHead(s, "FARMER PRODUCE PAYOUT VOUCHER", "PAY-2025-0003", "2025-03-31 16:00:00") +
      "<div class=\"jr-kv\"><strong>Payout Channel &amp; Ref:</strong> M-Pesa &bull; "
      "<code>QK&lt;7</code></div><div class=\"jr-kv\"><strong>Updated Co-op Shares:</strong> "
      "KES 1,500.00</div><div class=\"jr-kv\"><strong>Remaining Open Advance:</strong> "
      "KES 0.00</div></div>"
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Settlement Line</th>"
      "<th class=\"jr-num\">Amount (KES)</th></tr></thead><tbody>"
      "<tr><td>Gross Accrued Produce Earnings (Net of Chilling &amp; Transport Levy)</td>"
      "<td class=\"jr-num\">KES 20,000.00</td></tr>"
      "<tr><td>Less Agro-Input Store &amp; Cash Advances Recovered (Check-Off)</td>"
      "<td class=\"jr-num\">-KES 5,200.00</td></tr>"
      "<tr><td>Less Co-op Share Capital Retention</td><td class=\"jr-num\">-KES 500.00</td></tr>"
      "<tr><td><strong>NET DISBURSED TO FARMER</strong></td><td class=\"jr-num\"><strong>"
      "KES 14,300.00</strong></td></tr></tbody></table></div>"
      // Empty notes leave an empty line under the amount in words.
      "<div class=\"jr-tot\"><div><div style=\"font-weight:800\">Kenya Shillings Fourteen "
      "Thousand Three Hundred Only</div><div class=\"jr-sub\"></div></div>"
      "<div style=\"font-size:22px;font-weight:900\">KES 14,300.00</div></div>"
      "<div class=\"jr-signs\"><div><div class=\"jr-sign-line\">Cooler Milk Grader</div></div>"
      "<div><div class=\"jr-sign-line\">Society Manager</div></div>"
      "<div><div class=\"jr-sign-line\">Management Committee Chair</div></div></div>"
      "<div class=\"jr-foot\"><div>" +
      F::BarcodeSvg("PAY-2025-0003") + "</div>" + F::StampSvg(s, "2025-03-31", "PAID OUT") +
      "</div></div>";
  EXPECT_EQ(F::PayoutVoucherHtml(Payout(), s), expected);
}

TEST(Vouchers, AdvanceCapIsAWholeNumberWithAPoint) {
  // The cap is rounded to the nearest whole number, not truncated: 75.6 gives 76 and 0.4 gives 0.
  // 62.5 is exact in binary and so a true tie; it goes to the even neighbour, 62, where rounding
  // halves up would give 63.
  const std::vector<std::pair<double, std::string>> cases = {
      {70, "(Max 70% Cap)"}, {100, "(Max 100% Cap)"}, {62.5, "(Max 62% Cap)"},
      {0.4, "(Max 0% Cap)"}, {75.6, "(Max 76% Cap)"}};
  for (const auto& [cap, text] : cases) {
    TCoopSettings s = DairySettings();
    s.max_advance_pct = cap;
    EXPECT_NE(F::AdvanceVoucherHtml(Advance(), s).find(text), std::string::npos) << cap;
  }
}

TEST(Vouchers, QuotedVoucherNumberIsEscapedButDrawnFromItsBytes) {
  TFarmerPayoutRecord r = Payout();
  // A double quote is a character that differs between the raw number and its HTML form, so it
  // reveals which of the two each part of the voucher received.
  r.voucher_no = "PAY\"9";
  const std::string html = F::PayoutVoucherHtml(r, DairySettings());
  EXPECT_NE(html.find("margin-top:6px\">PAY&quot;9</div>"), std::string::npos);
  // The barcode must be built from the raw number. Given the escaped form, it would encode the
  // characters of "&quot;" and a scan would return a different voucher number.
  EXPECT_NE(html.find("<div class=\"jr-foot\"><div>" + F::BarcodeSvg("PAY\"9") + "</div>"),
            std::string::npos);
  // BarcodeSvg() escapes the caption under the bars itself, so a caller that escaped first would
  // have the "&" escaped a second time.
  EXPECT_NE(F::BarcodeSvg("PAY\"9").find(">PAY&quot;9</text>"), std::string::npos);
}

}  // namespace
}  // namespace zc
