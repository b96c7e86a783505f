// A farmer's full account as a report: the farmer, the period, the opening balances, one row per
// movement with its effect on each balance and the balances after it, and the closing balances.
#include <algorithm>

#include "documents/receipt_formatter.h"
#include "ledger/farmer_account.h"
#include "platform/local_time.h"

namespace zc {

namespace {

using receipt_internal::AppendTemplate;
using receipt_internal::Value;

std::string Money(double amount) { return TCoopDB::FormatKES(amount); }

// Part of a timestamp "yyyy-mm-dd hh:nn:ss"; shorter text gives what there is.
std::string_view Part(std::string_view text, size_t from, size_t length) {
  // The start is clamped because substr throws when it lies beyond the end. For a bare date of 10
  // characters, a request from 11 becomes one from 10 and gives empty text.
  return text.substr(std::min(from, text.size()), length);
}

// A change, or a dash when the movement leaves that balance alone.
std::string Change(double amount) {
  // Anything closer to zero than half a cent counts as no change, so a rounding remainder of 0.004
  // shows the dash while 0.01 shows as an amount.
  if (amount > -0.005 && amount < 0.005) return "\xE2\x80\x94";
  // Only the plus is added here; a negative amount goes to the formatter with its own sign.
  std::string text = amount > 0 ? "+" : "";
  return text += Money(amount);
}

// An unknown kind gives an empty label instead of an error, so the movement still appears with its
// reference, details and balances. A new kind needs a line here to be named.
const char* KindLabel(const std::string& kind) {
  if (kind == "registration") return "Registration";
  if (kind == "delivery") return "Delivery";
  if (kind == "reversal") return "Reversal";
  if (kind == "advance") return "Advance";
  if (kind == "checkoff") return "Check-off";
  if (kind == "retention") return "Share retention";
  if (kind == "payout") return "Payout";
  if (kind == "paybill") return "Paybill receipt";
  if (kind == "assignment") return "Paybill assignment";
  return "";
}

// Used for both the opening and the closing row. The label spans the date and movement columns,
// and with the three balances that makes the five columns of the table head.
void AppendBalancesRow(std::string& out, std::string_view label, const TAccountBalances& b) {
  AppendTemplate(out,
                 "<tr style=\"background:#f0fdf4\"><td colspan=\"2\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td></tr>",
                 {Value(label), Value(Money(b.accrued)), Value(Money(b.open_advances)),
                  Value(Money(b.shares))});
}

}  // namespace

// Lays out figures that are already worked out: opening, after and closing balances are printed as
// given, and nothing is summed or checked here.
std::string TReceiptFormatter::FarmerAccountHtml(const TFarmerAccount& a,
                                                 const TCoopSettings& s) {
  // Read once and used for both the heading and the close, so a report built around midnight
  // cannot show two dates.
  const std::string today = LocalDate();
  std::string out;
  // An estimate that avoids regrowth: 100 movements reserve 24576 + 70000 = 94576 bytes. Longer
  // rows still fit.
  receipt_internal::ReserveDocument(out, 24576 + a.movements.size() * 700);
  receipt_internal::AppendReportHeading(out, s, "FARMER ACCOUNT: EARNINGS, ADVANCES & SHARES",
                                        today);
  AppendTemplate(out,
                 "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Farmer:</strong> %s &mdash; "
                 "%s</div><div class=\"jr-kv\"><strong>%s:</strong> %s</div>"
                 "<div class=\"jr-kv\"><strong>Period:</strong> %s to %s</div>"
                 "<div class=\"jr-kv\"><strong>Phone:</strong> %s</div></div>",
                 {Value(a.farmer_no), Value(a.full_name), Value(s.route_zone_label),
                  Value(a.route_zone), Value(a.from), Value(a.to), Value(a.phone)});
  out +=
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Date</th>"
      "<th>Movement</th><th class=\"jr-num\">Accrued KES</th>"
      "<th class=\"jr-num\">Open Advances</th><th class=\"jr-num\">Shares KES</th></tr>"
      "</thead><tbody>";
  AppendBalancesRow(out, "Opening balances on " + a.from, a.opening);
  for (const TAccountMovement& m : a.movements) {
    std::string particulars = m.details;
    // The amount paid out is not one of the three balances, so it would have no column of its own;
    // it is added to the details instead.
    if (m.kind == "payout") particulars += " (paid " + Money(m.paid_kes) + ")";
    // The values must follow the order of the slots: date, time, label, reference, details, then
    // change and resulting balance for each of the three accounts. A posted_at of "2024-05-03
    // 07:45:10" gives "2024-05-03" above "07:45".
    AppendTemplate(out,
                   "<tr><td style=\"white-space:nowrap\">%s<br>%s</td><td><strong>%s</strong> "
                   "<strong style=\"white-space:nowrap\">%s</strong><br><span style=\"font-size:"
                   "11px;color:#64748b\">%s</span></td>"
                   "<td class=\"jr-num\">%s<br><strong>%s</strong></td>"
                   "<td class=\"jr-num\">%s<br><strong>%s</strong></td>"
                   "<td class=\"jr-num\">%s<br><strong>%s</strong></td></tr>",
                   {Value(Part(m.posted_at, 0, 10)), Value(Part(m.posted_at, 11, 5)),
                    Value(KindLabel(m.kind)), Value(m.reference), Value(particulars),
                    Value(Change(m.change.accrued)), Value(Money(m.after.accrued)),
                    Value(Change(m.change.open_advances)), Value(Money(m.after.open_advances)),
                    Value(Change(m.change.shares)), Value(Money(m.after.shares))});
  }
  // The opening and closing rows are written even for an empty period, and this row stands between
  // them.
  if (a.movements.empty())
    out +=
        "<tr><td colspan=\"5\" style=\"text-align:center;color:#64748b\">No movements in this "
        "period.</td></tr>";
  AppendBalancesRow(out, "Closing balances on " + a.to, a.closing);
  out += "</tbody></table></div>";
  receipt_internal::AppendReportClose(out, s, today);
  return out;
}

}  // namespace zc
