// The weigh-in certificate: the scale stages, the levy, the amount in words, the signature lines,
// the barcode strip of the ticket number and the "WEIGHED" stamp.
#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {

using receipt_internal::AppendSignLine;
using receipt_internal::AppendTemplate;
using receipt_internal::Markup;
using receipt_internal::Value;

// Prints the stored results of the weigh-in without recalculating them; the levy rate and the
// labels come from the settings. If 40 units were charged a levy of 80 at 2 per unit and the
// setting is now 3, the levy row shows a rate of 3 beside the stored 80. The fragments must stay
// in this order, since several close elements that an earlier one opened.
std::string TReceiptFormatter::WeighInCertificateHtml(const TWeighInRecord& r,
                                                      const TCoopSettings& s) {
  // Captures the settings by reference, which is fine because the lambda is used only within this
  // call. It puts the cooperative's unit on each quantity.
  const auto qty = [&s](double quantity) { return TCoopDB::FormatQty(quantity, s.unit_short); };
  const auto money = [](double amount) { return TCoopDB::FormatKES(amount); };

  std::string out;
  // Space set aside to avoid repeated growth, not an upper bound on the certificate.
  out.reserve(16384);
  receipt_internal::AppendPaperStart(out, s, 58);
  // Continues inside the header that AppendPaperStart left open and closes three of its divs. It
  // is written out here, not shared with the vouchers, because it adds the tagline and shows the
  // session beside the date.
  AppendTemplate(out,
                 "<div class=\"jr-sub\">%s</div><div class=\"jr-sub\">%s &bull; %s</div>"
                 "</div></div>"
                 "<div class=\"jr-docbox\"><span class=\"jr-badge\">PRODUCE WEIGH-IN CERTIFICATE"
                 "</span><div style=\"font-size:16px;font-weight:900;margin-top:6px\">%s</div>"
                 "<div class=\"jr-sub\">%s (%s)</div></div></div>",
                 {Value(s.tagline), Value(s.address_line), Value(s.coop_reg_info),
                  Value(r.ticket_no), Value(r.delivery_date), Value(r.session_name)});
  // A reading that is empty or only blanks prints as "Passed Standard", where the thermal ticket
  // leaves the line out. The test uses the trimmed text, but a real reading is printed as stored.
  // Unlike the voucher header, this fragment opens and closes the whole grid itself.
  AppendTemplate(out,
                 "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Farmer No &amp; Name:"
                 "</strong> %s &mdash; %s</div><div class=\"jr-kv\"><strong>%s:</strong> %s</div>"
                 "<div class=\"jr-kv\"><strong>Quality Grade:</strong> %s</div>"
                 "<div class=\"jr-kv\"><strong>%s:</strong> %s</div></div>",
                 {Value(r.farmer_no), Value(r.full_name), Value(s.route_zone_label),
                  Value(r.route_zone), Value(r.quality_grade), Value(s.quality_metric_label),
                  Value(Trim(r.quality_metric).empty() ? "Passed Standard" : r.quality_metric)});
  // Opens the table and its body, which stay open across the next rows until the levy row closes
  // them. A new row has to go before that closing and must fill all five columns.
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr>"
                 "<th>Scale Stage</th><th>Produce</th><th class=\"jr-num\">Quantity (%s)</th>"
                 "<th class=\"jr-num\">Rate / Deduction</th><th class=\"jr-num\">Amount (KES)</th>"
                 "</tr></thead><tbody>",
                 {Value(s.unit_short)});
  // The minus sign before the tare is part of the template, so tare_weight must be stored as a
  // positive number. For 42.5 gross and 2.5 tare the rows show 42.5 and -2.5, and the net row then
  // prints whatever r.net_qty holds, which should be 40.
  AppendTemplate(out,
                 "<tr><td>Gross Platform Weight</td><td>%s</td><td class=\"jr-num\">%s</td>"
                 "<td class=\"jr-num\">&mdash;</td><td class=\"jr-num\">&mdash;</td></tr>"
                 "<tr><td>Less Container / Can Tare</td><td>Empty Tare</td>"
                 "<td class=\"jr-num\">-%s</td><td class=\"jr-num\">&mdash;</td>"
                 "<td class=\"jr-num\">&mdash;</td></tr>",
                 {Value(s.produce_name), Value(qty(r.gross_weight)), Value(qty(r.tare_weight))});
  // The rate here is the one stored with the ticket, so a later price change leaves this row as it
  // was; the levy rate in the next row is the exception.
  AppendTemplate(out,
                 "<tr><td><strong>Net Accepted Produce</strong></td><td><strong>%s</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td><td class=\"jr-num\">%s / %s</td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td></tr>",
                 {Value(s.produce_name), Value(qty(r.net_qty)), Value(money(r.rate_per_unit_kes)),
                  Value(s.unit_short), Value(money(r.gross_value_kes))});
  // The levy rate shown is the one in force now, not one stored with the ticket.
  AppendTemplate(out,
                 "<tr><td>Less %s</td><td>Co-op Deduction</td><td class=\"jr-num\">%s</td>"
                 "<td class=\"jr-num\">-%s / %s</td><td class=\"jr-num\">-%s</td></tr>"
                 "</tbody></table></div>",
                 {Value(s.levy_label), Value(qty(r.net_qty)), Value(money(s.levy_per_unit_kes)),
                  Value(s.unit_short), Value(money(r.levy_kes))});
  // The words and the large figure both come from r.net_credited_kes, the amount after the levy.
  // The cumulative quantity and the unpaid balance are those recorded with this ticket, so a
  // reprint does not show deliveries made since.
  AppendTemplate(out,
                 "<div class=\"jr-tot\"><div><div style=\"font-size:11.5px;color:#475569;"
                 "font-weight:700\">AMOUNT IN WORDS</div><div style=\"font-weight:800\">%s</div>"
                 "<div style=\"font-size:11.5px;color:#475569;margin-top:3px\">Cumulative "
                 "Delivered: <strong>%s</strong> &bull; Unpaid Accrued Wallet: <strong>%s</strong>"
                 "</div></div><div style=\"text-align:right\"><div style=\"font-size:11px;"
                 "font-weight:800;color:#15803d\">NET CREDITED TO FARMER</div>"
                 "<div style=\"font-size:22px;font-weight:900\">%s</div></div></div>",
                 {Value(TCoopDB::AmountInWords(r.net_credited_kes)),
                  Value(qty(r.cumulative_qty_after)), Value(money(r.accrued_after_kes)),
                  Value(money(r.net_credited_kes))});
  // AppendSignLine adds to the block opened here, so the closing div must wait until all three
  // lines are in.
  out += "<div class=\"jr-signs\">";
  AppendSignLine(out, s.sign1_title);
  AppendSignLine(out, "Delivering Farmer / Agent");
  AppendSignLine(out, s.sign2_title);
  out += "</div>";
  // The final closing div ends the paper itself, so this must be the last fragment. The delivery
  // date goes to the stamp whole, without the cut to ten characters that the vouchers apply to
  // created_at.
  AppendTemplate(out,
                 "<div class=\"jr-foot\"><div>%s<div class=\"jr-sub\" style=\"margin-top:6px\">%s"
                 "</div></div>%s</div></div>",
                 {Markup(BarcodeSvg(r.ticket_no)), Value(s.receipt_footer),
                  Markup(StampSvg(s, r.delivery_date, "WEIGHED"))});
  return out;
}

}  // namespace zc
