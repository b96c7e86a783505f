/*
 * Pins down the HTML of the weigh-in certificate. Two builders supply fixed co-op settings and one
 * posted ticket, and the formatter is called with both. The first test compares the whole page
 * with an expected string, so a changed tag, label, number or order fails it. The second replaces
 * one field of the ticket and looks for a single fragment. Each test builds its own copies, so
 * neither depends on the other having run.
 */
#include <gtest/gtest.h>

#include <string>

#include "documents/receipt_formatter.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

// Each printed setting has its own recognisable text. Two fields hold "not on the certificate"
// instead: the full comparison fails if the formatter ever prints the phone and e-mail line or the
// third signature title.
TCoopSettings CoffeeSettings() {
  TCoopSettings s;
  s.coop_name = "Othaya Farmers";
  s.tagline = "Red Cherry Weigh-In";
  s.address_line = "P.O. Box 7";
  s.coop_reg_info = "Reg CS/1";
  s.phone_email = "not on the certificate";
  s.produce_name = "Red Cherry";
  s.unit_short = "Kg";
  // This label and the levy label below are printed from the settings, not fixed in the template.
  // The ampersand in the levy label also shows that settings are escaped, since the page must hold
  // &amp; there.
  s.quality_metric_label = "Cherry Ripeness / Floaters";
  s.levy_label = "Pulping & Milling Levy";
  s.route_zone_label = "Coffee Zone / Ridge";
  // Deliberately differs from the rate behind the ticket's stored levy, 480 / 120 = 4, so the test
  // can tell a printed stored amount from one worked out again, which would be 600.
  s.levy_per_unit_kes = 5;
  s.receipt_footer = "Retain this certificate";
  s.brand_color = "#9a3412";
  s.sign1_title = "Cherry Scale Clerk";
  s.sign2_title = "Factory Secretary-Manager";
  s.sign3_title = "not on the certificate";
  return s;
}

// Posted when the levy was 4 shillings a kilogram.
TWeighInRecord GradeBTicket() {
  TWeighInRecord r;
  r.ticket_no = "WGH-2025-0042";
  r.farmer_no = "F0104";
  // The two escaped bytes are one non-ASCII UTF-8 character, which must reach the page unchanged.
  // The blank after them also ends the hex escape.
  r.full_name = "Wanjir\xC5\xA9 Kamau";
  r.route_zone = "Ridge 3";
  r.delivery_date = "2025-03-14";
  r.session_name = "MORNING SHIFT";
  r.quality_grade = "GRADE_B";
  // Blanks alone count as no reading: the certificate then prints "Passed Standard".
  r.quality_metric = "  ";
  // The stored figures agree with each other: 120.5 - 0.5 = 120 net, 120 * 72.25 = 8670 gross
  // value, and 8670 - 480 = 8190 credited.
  r.gross_weight = 120.5;
  r.tare_weight = 0.5;
  r.net_qty = 120;
  r.rate_per_unit_kes = 72.25;
  r.gross_value_kes = 8670;
  r.levy_kes = 480;
  r.net_credited_kes = 8190;
  // Above a thousand, so the page must group it: 1,520.75 Kg, and likewise KES 25,890.50 for the
  // accrued sum.
  r.cumulative_qty_after = 1520.75;
  r.accrued_after_kes = 25890.5;
  return r;
}

TEST(WeighInTicket, CertificateIsTheTemplateFilledInOrder) {
  const TCoopSettings s = CoffeeSettings();
  const TWeighInRecord r = GradeBTicket();
  // The stylesheet, crest, barcode and stamp come from the formatter's own functions, so this test
  // fixes their place and arguments but not their content. Everything else is spelled out
  // literally.
  const std::string expected =
      F::Stylesheet("#9a3412") +
      "<div class=\"jr-paper\"><div class=\"jr-hdr\"><div class=\"jr-brand\">" +
      F::CrestHtml(s, 58) +
      "<div><h2 class=\"jr-title\">Othaya Farmers</h2>"
      "<div class=\"jr-sub\">Red Cherry Weigh-In</div>"
      "<div class=\"jr-sub\">P.O. Box 7 &bull; Reg CS/1</div></div></div>"
      "<div class=\"jr-docbox\"><span class=\"jr-badge\">PRODUCE WEIGH-IN CERTIFICATE</span>"
      "<div style=\"font-size:16px;font-weight:900;margin-top:6px\">WGH-2025-0042</div>"
      "<div class=\"jr-sub\">2025-03-14 (MORNING SHIFT)</div></div></div>"
      "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Farmer No &amp; Name:</strong> "
      "F0104 &mdash; Wanjir\xC5\xA9 Kamau</div>"
      "<div class=\"jr-kv\"><strong>Coffee Zone / Ridge:</strong> Ridge 3</div>"
      "<div class=\"jr-kv\"><strong>Quality Grade:</strong> GRADE_B</div>"
      "<div class=\"jr-kv\"><strong>Cherry Ripeness / Floaters:</strong> Passed Standard</div>"
      "</div>"
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Scale Stage</th>"
      "<th>Produce</th><th class=\"jr-num\">Quantity (Kg)</th><th class=\"jr-num\">Rate / "
      "Deduction</th><th class=\"jr-num\">Amount (KES)</th></tr></thead><tbody>"
      "<tr><td>Gross Platform Weight</td><td>Red Cherry</td><td class=\"jr-num\">120.50 Kg</td>"
      "<td class=\"jr-num\">&mdash;</td><td class=\"jr-num\">&mdash;</td></tr>"
      "<tr><td>Less Container / Can Tare</td><td>Empty Tare</td><td class=\"jr-num\">-0.50 Kg"
      "</td><td class=\"jr-num\">&mdash;</td><td class=\"jr-num\">&mdash;</td></tr>"
      "<tr><td><strong>Net Accepted Produce</strong></td><td><strong>Red Cherry</strong></td>"
      "<td class=\"jr-num\"><strong>120.00 Kg</strong></td><td class=\"jr-num\">KES 72.25 / Kg"
      "</td><td class=\"jr-num\"><strong>KES 8,670.00</strong></td></tr>"
      // The levy rate is the one in force now; the amount is the one stored.
      "<tr><td>Less Pulping &amp; Milling Levy</td><td>Co-op Deduction</td>"
      "<td class=\"jr-num\">120.00 Kg</td><td class=\"jr-num\">-KES 5.00 / Kg</td>"
      "<td class=\"jr-num\">-KES 480.00</td></tr></tbody></table></div>"
      "<div class=\"jr-tot\"><div><div style=\"font-size:11.5px;color:#475569;font-weight:700\">"
      "AMOUNT IN WORDS</div><div style=\"font-weight:800\">Kenya Shillings Eight Thousand One "
      "Hundred Ninety Only</div><div style=\"font-size:11.5px;color:#475569;margin-top:3px\">"
      "Cumulative Delivered: <strong>1,520.75 Kg</strong> &bull; Unpaid Accrued Wallet: "
      "<strong>KES 25,890.50</strong></div></div><div style=\"text-align:right\"><div "
      "style=\"font-size:11px;font-weight:800;color:#15803d\">NET CREDITED TO FARMER</div>"
      "<div style=\"font-size:22px;font-weight:900\">KES 8,190.00</div></div></div>"
      "<div class=\"jr-signs\"><div><div class=\"jr-sign-line\">Cherry Scale Clerk</div></div>"
      "<div><div class=\"jr-sign-line\">Delivering Farmer / Agent</div></div>"
      "<div><div class=\"jr-sign-line\">Factory Secretary-Manager</div></div></div>"
      "<div class=\"jr-foot\"><div>" +
      F::BarcodeSvg("WGH-2025-0042") +
      "<div class=\"jr-sub\" style=\"margin-top:6px\">Retain this certificate</div></div>" +
      F::StampSvg(s, "2025-03-14", "WEIGHED") + "</div></div>";
  EXPECT_EQ(F::WeighInCertificateHtml(r, s), expected);
}

// A reading with visible text is neither trimmed nor replaced, only escaped. The two blanks after
// the label are the template's own and the reading's first one; the reading's last blank stays
// before the closing tag.
TEST(WeighInTicket, CertificateShowsAReadingAsStored) {
  TWeighInRecord r = GradeBTicket();
  r.quality_metric = " 85% ripe <red> ";
  EXPECT_NE(F::WeighInCertificateHtml(r, CoffeeSettings())
                .find("<strong>Cherry Ripeness / Floaters:</strong>  85% ripe &lt;red&gt; </div>"),
            std::string::npos);
}

}  // namespace
}  // namespace zc
