// The five co-op reports, built straight from the ledger in one pass over each query: the intake
// sign-off (the default), the payroll, the advances register, one farmer's statement and the
// seasonal bonus schedule. Each is the shell with a grid of ledger-wide totals, the report's own
// body, three signature lines, the footer text and a "CERTIFIED" stamp dated today.
#include <algorithm>

#include "documents/receipt_formatter.h"
#include "ledger/ledger_tally.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

using receipt_internal::AppendTemplate;
using receipt_internal::Markup;
using receipt_internal::Value;

// One value of this enum, parsed once in AppendReport, picks the title, the size estimate and the
// body. A new kind needs a branch in KindOf and a case in TitleOf, ExpectedRows and the switch in
// AppendReport. Those switches have no default, so a compiler that warns about unhandled
// enumerators can point at the missing case.
enum class ReportKind { kIntake, kPayroll, kAdvances, kFarmer, kBonus };

// Matching ignores surrounding blanks and ASCII case, so " Payroll " gives kPayroll. An unknown or
// blank kind is not an error: it falls through to the intake sign-off.
ReportKind KindOf(std::string_view kind) {
  const std::string key = LowerAscii(Trim(kind));
  if (key == "payroll") return ReportKind::kPayroll;
  if (key == "advances") return ReportKind::kAdvances;
  if (key == "farmer") return ReportKind::kFarmer;
  if (key == "bonus" || key == "bonus_schedule") return ReportKind::kBonus;
  return ReportKind::kIntake;
}

// The titles hold a plain "&" because AppendReportHeading escapes them. Writing "&amp;" here would
// escape it twice and print the entity as text. The intake title sits after the switch, so every
// path returns a string.
const char* TitleOf(ReportKind kind) {
  switch (kind) {
    case ReportKind::kPayroll: return "FARMER PRODUCE PAYROLL, CHECK-OFF & NET PAYOUT SCHEDULE";
    case ReportKind::kAdvances: return "AGRO-INPUT STORE & CASH ADVANCES CHECK-OFF REGISTER";
    case ReportKind::kFarmer: return "INDIVIDUAL FARMER DELIVERIES, ADVANCES & SHARE STATEMENT";
    case ReportKind::kBonus: return "SEASONAL FARMER BONUS & SECOND-PAYMENT SCHEDULE";
    case ReportKind::kIntake: break;
  }
  return "BUYING-CENTER INTAKE, COOLER/SILO TOTALS & DEDUCTIONS SIGN-OFF";
}

// Rows the body will list, for reserving the output once.
int64_t ExpectedRows(ReportKind kind, const TCoopTotals& totals) {
  switch (kind) {
    case ReportKind::kPayroll:
    case ReportKind::kBonus: return totals.farmerCount;
    case ReportKind::kAdvances: return totals.advanceCount;
    // The cap equals the LIMIT 50 in AppendIntakeSignOff, so change the two together. A sign-off
    // for one date has no limit and may list more rows; the estimate only sizes the buffer, and
    // the string still grows when it is exceeded.
    case ReportKind::kIntake: return std::min<int64_t>(totals.weighInCount, 50);
    // The totals hold no ticket count for a single farmer, so the statement takes the flat guess
    // of 64 rows below.
    case ReportKind::kFarmer: break;
  }
  return 64;
}

std::string Money(double amount) { return TCoopDB::FormatKES(amount); }

// The row shown in place of an empty table.
void AppendEmptyRow(std::string& out, int columns, std::string_view text) {
  // The column count must equal the number of headings in the caller's table, or the row will not
  // span it. The text goes in unescaped, which suits the fixed literals passed here; a database
  // value would have to be escaped first.
  out += "<tr><td colspan=\"";
  out += std::to_string(columns);
  out += "\" style=\"text-align:center;color:#64748b\">";
  out += text;
  out += "</td></tr>";
}

// Lists every farmer by farmer number, with money taken from the balances stored on the farmer's
// row. Only the net payable is worked out here; no deliveries or advances are added up.
void AppendPayroll(std::string& out, TCoopDB& db, const TCoopSettings& s) {
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr>"
                 "<th>Farmer No</th><th>Name &amp; Route</th><th class=\"jr-num\">Total %s</th>"
                 "<th class=\"jr-num\">Accrued KES</th><th class=\"jr-num\">Open Advances</th>"
                 "<th class=\"jr-num\">Net Payable</th><th class=\"jr-num\">Shares KES</th></tr>"
                 "</thead><tbody>",
                 {Value(s.unit_short)});
  bool any = false;
  for (auto q = db.OpenQuery("SELECT * FROM farmers ORDER BY farmer_no ASC;"); !q.Eof();
       q.Next()) {
    any = true;
    const double accrued = q.Real("accrued_earnings_kes");
    const double open = q.Real("open_advances_kes");
    // Advances larger than the earnings give zero, not a negative payout. Accrued 5000 with 1200
    // open pays 3800; accrued 1000 with 1500 open pays 0, while the row still shows the full 1500
    // as open.
    const double payable = std::max(TCoopDB::RoundMoney(accrued - open), 0.0);
    // Value keeps only a view, and strings such as those from Money are temporaries that last
    // until the end of this statement. The values must therefore be built inside the call, not
    // stored in a list beforehand. They fill the slots strictly in order, so a new column needs
    // its heading, its slot and its value at the same position.
    AppendTemplate(out,
                   "<tr><td><strong>%s</strong></td><td>%s<br><span style=\"font-size:11px;"
                   "color:#64748b\">%s</span></td><td class=\"jr-num\">%s</td>"
                   "<td class=\"jr-num\">%s</td><td class=\"jr-num\">-%s</td>"
                   "<td class=\"jr-num\"><strong>%s</strong></td><td class=\"jr-num\">%s</td>"
                   "</tr>",
                   {Value(q.Text("farmer_no")), Value(q.Text("full_name")),
                    Value(q.Text("route_zone")),
                    Value(TCoopDB::FormatQty(q.Real("total_net_qty"), s.unit_short)),
                    Value(Money(accrued)), Value(Money(open)), Value(Money(payable)),
                    Value(Money(q.Real("shares_kes")))});
  }
  if (!any) AppendEmptyRow(out, 7, "No registered farmers yet.");
  out += "</tbody></table></div>";
}

void AppendAdvances(std::string& out, TCoopDB& db) {
  out +=
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Voucher</th>"
      "<th>Farmer</th><th>Category</th><th>Particulars</th><th class=\"jr-num\">Issued KES</th>"
      "<th>Date</th></tr></thead><tbody>";
  bool any = false;
  // Only two named columns are taken from farmers, so its id cannot clash with the advance's own
  // id. The inner join leaves out an advance whose farmer row does not exist. The highest id comes
  // first.
  for (auto q = db.OpenQuery(
           "SELECT a.*, f.farmer_no, f.full_name FROM input_advances a JOIN farmers f ON f.id ="
           " a.farmer_id ORDER BY a.id DESC;");
       !q.Eof(); q.Next()) {
    any = true;
    // The date is cut to 16 characters: a timestamp written as YYYY-MM-DD HH:MM:SS would keep its
    // hours and minutes and lose the seconds.
    AppendTemplate(out,
                   "<tr><td><strong>%s</strong></td><td>%s &mdash; %s</td><td>%s</td><td>%s</td>"
                   "<td class=\"jr-num\"><strong>%s</strong></td><td>%s</td></tr>",
                   {Value(q.Text("voucher_no")), Value(q.Text("farmer_no")),
                    Value(q.Text("full_name")), Value(q.Text("advance_kind")),
                    Value(q.Text("item_summary")), Value(Money(q.Real("amount_kes"))),
                    Value(Utf8Prefix(q.Text("created_at"), 16))});
  }
  if (!any) AppendEmptyRow(out, 6, "No input or cash advances issued yet.");
  out += "</tbody></table></div>";
}

// Settles which farmer is meant, builds a headline from the stored balances, then lists that
// farmer's weigh-ins, newest first. The table is written even when there is no farmer, so the page
// keeps its shape.
void AppendFarmerStatement(std::string& out, TCoopDB& db, const TCoopSettings& s,
                           int32_t farmer_id) {
  if (farmer_id <= 0) {
    // Without a given farmer the lowest id is used. If the table is empty, farmer_id stays at zero
    // or below and both later queries are skipped.
    auto first = db.OpenQuery("SELECT id FROM farmers ORDER BY id ASC LIMIT 1;");
    if (!first.Eof()) farmer_id = static_cast<int32_t>(first.Int("id"));
  }
  // This text also stands when a positive farmer_id matches no row, not only when the ledger has
  // no farmers.
  std::string headline = "No farmer registered yet.";
  bool found = false;
  if (farmer_id > 0) {
    auto farmer = db.Prepare("SELECT * FROM farmers WHERE id = :id;");
    found = farmer.Bind(":id", farmer_id).Next();
    if (found) {
      // The dash is written as raw UTF-8 bytes because the whole headline is escaped as one value
      // below; an "&mdash;" here would appear as literal text. For the same reason none of the
      // parts may be escaped at this point.
      headline = farmer.Text("farmer_no") + " \xE2\x80\x94 " + farmer.Text("full_name") + " | " +
                 s.route_zone_label + ": " + farmer.Text("route_zone") + " | Unpaid Accrued: " +
                 Money(farmer.Real("accrued_earnings_kes")) +
                 " | Open Advances: " + Money(farmer.Real("open_advances_kes")) +
                 " | Shares: " + Money(farmer.Real("shares_kes"));
    }
  }
  AppendTemplate(out,
                 "<div class=\"jr-grid\"><div class=\"jr-kv\" style=\"grid-column:span 2\">"
                 "<strong>%s</strong></div></div><div class=\"jr-table-wrap\">"
                 "<table class=\"jr-tbl\"><thead><tr><th>Ticket</th><th>Date &amp; Shift</th>"
                 "<th>Grade</th><th class=\"jr-num\">Net %s</th><th class=\"jr-num\">Co-op Levy"
                 "</th><th class=\"jr-num\">Net Credited KES</th></tr></thead><tbody>",
                 {Value(headline), Value(s.unit_short)});
  bool any = false;
  if (found) {
    auto q = db.Prepare("SELECT * FROM weigh_ins WHERE farmer_id = :id ORDER BY id DESC;");
    // A prepared query stands before its first row, so Next both fetches and tests, and the loop
    // has no step of its own. The OpenQuery loops differ: they start on the first row, test Eof
    // and call Next afterwards.
    for (q.Bind(":id", farmer_id); q.Next();) {
      any = true;
      AppendTemplate(out,
                     "<tr><td><strong>%s</strong></td><td>%s (%s)</td><td>%s</td>"
                     "<td class=\"jr-num\">%s</td><td class=\"jr-num\">-%s</td>"
                     "<td class=\"jr-num\"><strong>%s</strong></td></tr>",
                     {Value(q.Text("ticket_no")), Value(q.Text("delivery_date")),
                      Value(q.Text("session_name")), Value(q.Text("quality_grade")),
                      Value(TCoopDB::FormatQty(q.Real("net_qty"), s.unit_short)),
                      Value(Money(q.Real("levy_kes"))), Value(Money(q.Real("net_credited_kes")))});
    }
  }
  if (!any) AppendEmptyRow(out, 6, "No produce weigh-ins recorded for this farmer yet.");
  out += "</tbody></table></div>";
}

// Applies the rate of the latest bonus run to each farmer's cumulative quantity. The amounts are
// worked out afresh on every call and nothing is written to the ledger.
void AppendBonusSchedule(std::string& out, TCoopDB& db, const TCoopSettings& s,
                         const TCoopTotals& totals, const std::string& today) {
  // These defaults stand when no run exists: every farmer is still listed, with a zero rate and a
  // zero bonus.
  double rate = 0;
  std::string period = "No Bonus Run Declared Yet (Declare in Route Shrinkage & Bonus)";
  std::string declared = today;
  {
    // The highest id counts as the current run. The enclosing block ends this query before the
    // farmers query is opened, so the fields needed later are copied out.
    auto run = db.OpenQuery("SELECT * FROM bonus_runs ORDER BY id DESC LIMIT 1;");
    if (!run.Eof()) {
      rate = run.Real("bonus_rate_per_kg");
      period = run.Text("period_label");
      declared = run.Text("run_date");
    }
  }
  const std::string rate_text = Money(rate);

  // The pool box heads the body but is known only after the rows: it is inserted once they are
  // written.
  const size_t box_at = out.size();
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr>"
                 "<th>Farmer No</th><th>Farmer Name &amp; Route</th>"
                 "<th class=\"jr-num\">Cumulative Net %s</th><th class=\"jr-num\">Bonus Rate</th>"
                 "<th class=\"jr-num\">Seasonal Bonus Payable</th></tr></thead><tbody>",
                 {Value(s.unit_short)});
  double pool = 0;
  bool any = false;
  // Farmers with equal quantities are ordered by farmer number, so the listing does not change
  // from one print to the next.
  for (auto q = db.OpenQuery(
           "SELECT * FROM farmers ORDER BY total_net_qty DESC, farmer_no ASC;");
       !q.Eof(); q.Next()) {
    any = true;
    const double quantity = q.Real("total_net_qty");
    // Each bonus is rounded before it is added, so the pool equals the sum of the printed rows.
    // With rounding to two decimals, three farmers with 10.01 at a rate of 0.33 get 3.30 each and
    // the pool is 9.90; rounding only the sum would give 9.91.
    const double bonus = TCoopDB::RoundMoney(quantity * rate);
    // Rounding after every addition keeps binary floating-point error from building up over a long
    // list.
    pool = TCoopDB::RoundMoney(pool + bonus);
    AppendTemplate(out,
                   "<tr><td><strong>%s</strong></td><td>%s<br><span style=\"font-size:11px;"
                   "color:#64748b\">%s</span></td><td class=\"jr-num\">%s</td>"
                   "<td class=\"jr-num\">%s / %s</td><td class=\"jr-num\"><strong>%s</strong>"
                   "</td></tr>",
                   {Value(q.Text("farmer_no")), Value(q.Text("full_name")),
                    Value(q.Text("route_zone")), Value(TCoopDB::FormatQty(quantity, s.unit_short)),
                    Value(rate_text), Value(s.unit_short), Value(Money(bonus))});
  }
  if (!any) AppendEmptyRow(out, 5, "No registered farmers yet.");
  const std::string pool_text = Money(pool);
  // The two totals have different sources: the quantity is the ledger-wide figure from LoadTotals,
  // while the pool was added up from the rows above. This row is also written when there are no
  // farmers, and it closes the table.
  AppendTemplate(out,
                 "<tr style=\"background:#f0fdf4\"><td colspan=\"2\"><strong>TOTAL SEASONAL "
                 "FARMER BONUS</strong></td><td class=\"jr-num\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\">&mdash;</td><td class=\"jr-num\"><strong>%s</strong></td>"
                 "</tr></tbody></table></div>",
                 {Value(TCoopDB::FormatQty(totals.totalNetProduceQty, s.unit_short)),
                  Value(pool_text)});

  std::string box;
  AppendTemplate(box,
                 "<div class=\"jr-tot\"><div><strong>Season / Period:</strong> %s (Declared: %s)"
                 " &bull; <strong>Bonus Rate:</strong> %s per %s</div><div><strong>TOTAL BONUS "
                 "POOL: %s</strong></div></div>",
                 {Value(period), Value(declared), Value(rate_text), Value(s.unit_short),
                  Value(pool_text)});
  // The insert moves the whole table along once, which costs less than a second pass over the
  // farmers. It must come after the last row, when the pool is final.
  out.insert(box_at, box);
}

// A net quantity whose gross weight was typed rather than read from the scale carries a note.
constexpr const char* kTypedWeightNote =
    "<br><span style=\"font-size:11px;color:#b45309\">typed weight</span>";

// One ticket of an intake sign-off: number, farmer, date and shift, net, gross, levy, credited.
// The query joins the ticket's gross_source.
void AppendIntakeRow(std::string& out, TCoopDB::Query& q, const TCoopSettings& s) {
  // Both intake tables use this row, so their seven headings must keep this order. The note is
  // placed as markup because escaping would print its tags; any gross_source other than "typed"
  // adds nothing.
  AppendTemplate(out,
                 "<tr><td><strong>%s</strong></td><td>%s &mdash; %s</td><td>%s (%s)</td>"
                 "<td class=\"jr-num\">%s%s</td><td class=\"jr-num\">%s</td>"
                 "<td class=\"jr-num\">-%s</td><td class=\"jr-num\"><strong>%s</strong></td>"
                 "</tr>",
                 {Value(q.Text("ticket_no")), Value(q.Text("farmer_no")),
                  Value(q.Text("full_name")), Value(q.Text("delivery_date")),
                  Value(q.Text("session_name")),
                  Value(TCoopDB::FormatQty(q.Real("net_qty"), s.unit_short)),
                  Markup(q.Text("gross_source") == "typed" ? kTypedWeightNote : ""),
                  Value(Money(q.Real("gross_value_kes"))), Value(Money(q.Real("levy_kes"))),
                  Value(Money(q.Real("net_credited_kes")))});
}

void AppendIntakeSignOff(std::string& out, TCoopDB& db, const TCoopSettings& s) {
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Ticket</th>"
                 "<th>Farmer</th><th>Date &amp; Shift</th><th class=\"jr-num\">Net %s</th>"
                 "<th class=\"jr-num\">Gross KES</th><th class=\"jr-num\">%s</th>"
                 "<th class=\"jr-num\">Net Credited</th></tr></thead><tbody>",
                 {Value(s.unit_short), Value(s.levy_label)});
  bool any = false;
  // The left join keeps tickets that have no weigh_in_sources row; an inner join would drop them
  // from the sign-off. Only the 50 highest ids are listed, whereas the totals grid above covers
  // the whole ledger.
  for (auto q = db.OpenQuery(
           "SELECT w.*, f.farmer_no, f.full_name, src.gross_source FROM weigh_ins w JOIN farmers f"
           " ON f.id = w.farmer_id LEFT JOIN weigh_in_sources src ON src.weigh_in_id = w.id"
           " ORDER BY w.id DESC LIMIT 50;");
       !q.Eof(); q.Next()) {
    any = true;
    AppendIntakeRow(out, q, s);
  }
  if (!any) AppendEmptyRow(out, 7, "No buying-center weigh-ins recorded yet.");
  out += "</tbody></table></div>";
}

// One delivery date's tickets (one session's when it is given), oldest first, with their total,
// for a supervisor to sign.
void AppendSessionSignOff(std::string& out, TCoopDB& db, const TCoopSettings& s,
                          const TIntakeSelection& intake) {
  // The conditional yields a temporary std::string, which the view may use only until this
  // statement ends.
  AppendTemplate(out,
                 "<div class=\"jr-tot\"><div><strong>Intake signed for:</strong> %s &bull; %s"
                 "</div></div>",
                 {Value(intake.date), Value(intake.session.empty() ? "All sessions" : intake.session)});
  AppendTemplate(out,
                 "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Ticket</th>"
                 "<th>Farmer</th><th>Date &amp; Shift</th><th class=\"jr-num\">Net %s</th>"
                 "<th class=\"jr-num\">Gross KES</th><th class=\"jr-num\">%s</th>"
                 "<th class=\"jr-num\">Net Credited</th></tr></thead><tbody>",
                 {Value(s.unit_short), Value(s.levy_label)});
  // An empty :sn makes the first half of the condition true for every row, so one statement serves
  // both a whole day and a single session. There is no LIMIT, because the total row has to cover
  // every ticket of the selection.
  auto q = db.Prepare(
      "SELECT w.*, f.farmer_no, f.full_name, src.gross_source FROM weigh_ins w JOIN farmers f"
      " ON f.id = w.farmer_id LEFT JOIN weigh_in_sources src ON src.weigh_in_id = w.id"
      " WHERE w.delivery_date = :dt AND (:sn = '' OR w.session_name = :sn) ORDER BY w.id ASC;");
  // Sums are kept as whole hundredths so they add up exactly: 0.10 and 0.20 become 10 and 20 and
  // make 30, where doubles would give slightly more than 0.30.
  int64_t tickets = 0, qty = 0, gross = 0, levy = 0, credited = 0;
  for (q.Bind(":dt", intake.date).Bind(":sn", intake.session); q.Next();) {
    ++tickets;
    qty += Hundredths(q.Real("net_qty"));
    gross += Hundredths(q.Real("gross_value_kes"));
    levy += Hundredths(q.Real("levy_kes"));
    credited += Hundredths(q.Real("net_credited_kes"));
    AppendIntakeRow(out, q, s);
  }
  if (tickets == 0) AppendEmptyRow(out, 7, "No weigh-ins recorded for this intake.");
  // Turns hundredths back into units for the formatters, so 1250 becomes 12.5. It serves the
  // quantity total as well as the money.
  const auto kes = [](int64_t hundredths) { return static_cast<double>(hundredths) / 100.0; };
  // The label spans three columns and four figures follow, matching the seven headings. The ticket
  // count is digits only, so it needs no escaping. An empty selection still gets this row, with
  // zeros.
  AppendTemplate(out,
                 "<tr style=\"background:#f0fdf4\"><td colspan=\"3\"><strong>TOTAL (%s tickets)"
                 "</strong></td><td class=\"jr-num\"><strong>%s</strong></td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td><td class=\"jr-num\">-%s</td>"
                 "<td class=\"jr-num\"><strong>%s</strong></td></tr></tbody></table></div>",
                 {Markup(std::to_string(tickets)), Value(TCoopDB::FormatQty(kes(qty), s.unit_short)),
                  Value(Money(kes(gross))), Value(Money(kes(levy))), Value(Money(kes(credited)))});
}

}  // namespace

namespace receipt_internal {

void AppendReport(std::string& out, TCoopDB& db, std::string_view kind_text, int32_t farmer_id,
                  const TIntakeSelection& intake) {
  // One snapshot for every read, so the totals grid and the rows describe the same ledger.
  TCoopDB::ReadSnapshot snapshot(db);
  // A copy: the ledger's reference lasts only until its next operation, and the report reads on.
  const TCoopSettings s = db.LoadSettings();
  const TCoopTotals totals = db.LoadTotals();
  // The date is read once and passed on, so the heading and the stamp agree even if midnight
  // passes while the report is built.
  const std::string today = LocalDate();
  const ReportKind kind = KindOf(kind_text);
  // Reserves a fixed base plus 400 bytes a row: 100 farmers on the payroll give 24576 + 40000 =
  // 64576 bytes. The totals must be loaded before this point.
  ReserveDocument(out, 24576 + static_cast<size_t>(ExpectedRows(kind, totals)) * 400);

  AppendReportHeading(out, s, TitleOf(kind), today);
  // Every kind carries this grid with ledger-wide figures, so on a farmer's statement or a one-day
  // sign-off it does not add up to the rows below.
  AppendTemplate(out,
                 "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Accepted %s Intake:</strong>"
                 " %s (%s Tickets)</div><div class=\"jr-kv\"><strong>Gross Produce Value:</strong>"
                 " %s (%s: %s)</div><div class=\"jr-kv\"><strong>Unpaid Accrued Wallet:</strong>"
                 " %s (Open Advances: %s)</div><div class=\"jr-kv\"><strong>Settled Farmer "
                 "Payouts:</strong> %s | Shares: %s</div></div>",
                 {Value(s.produce_name),
                  Value(TCoopDB::FormatQty(totals.totalNetProduceQty, s.unit_short)),
                  Markup(std::to_string(totals.weighInCount)),
                  Value(Money(totals.totalGrossProduceKES)), Value(s.levy_label),
                  Value(Money(totals.totalCoopLevyKES)), Value(Money(totals.totalAccruedUnpaidKES)),
                  Value(Money(totals.totalOpenAdvancesKES)),
                  Value(Money(totals.totalFarmerPaidOutKES)),
                  Value(Money(totals.totalSharesHeldKES))});
  switch (kind) {
    case ReportKind::kPayroll: AppendPayroll(out, db, s); break;
    case ReportKind::kAdvances: AppendAdvances(out, db); break;
    case ReportKind::kFarmer: AppendFarmerStatement(out, db, s, farmer_id); break;
    case ReportKind::kBonus: AppendBonusSchedule(out, db, s, totals, today); break;
    case ReportKind::kIntake:
      // The date alone decides: a session given without a date is ignored and the latest tickets
      // are listed.
      if (intake.date.empty())
        AppendIntakeSignOff(out, db, s);
      else
        AppendSessionSignOff(out, db, s, intake);
      break;
  }
  AppendReportClose(out, s, today);
}

// Completes the header that AppendPaperStart leaves open: the first two closing tags after the
// address lines end the text block and the brand, the last two end the document box and the
// header. The "jr-paper" element stays open for the body, so AppendReportClose must follow.
void AppendReportHeading(std::string& out, const TCoopSettings& s, std::string_view title,
                         std::string_view today) {
  AppendPaperStart(out, s, 56);
  AppendTemplate(out,
                 "<div class=\"jr-sub\">%s &bull; %s</div><div class=\"jr-sub\">%s</div></div>"
                 "</div><div class=\"jr-docbox\"><span class=\"jr-badge\">OFFICIAL CO-OP REPORT"
                 "</span><div style=\"font-size:13px;font-weight:900;margin-top:6px\">%s</div>"
                 "<div class=\"jr-sub\">Generated: %s</div></div></div>",
                 {Value(s.address_line), Value(s.phone_email), Value(s.coop_reg_info),
                  Value(title), Value(today)});
}

void AppendReportClose(std::string& out, const TCoopSettings& s, std::string_view today) {
  out += "<div class=\"jr-signs\">";
  AppendSignLine(out, s.sign1_title);
  AppendSignLine(out, s.sign2_title);
  AppendSignLine(out, s.sign3_title);
  out += "</div>";
  // The stamp is finished SVG and goes in as markup, while the footer setting is escaped. The
  // final two closing tags end the footer and the "jr-paper" element, so nothing belonging to the
  // paper may be appended afterwards.
  AppendTemplate(out, "<div class=\"jr-foot\"><div class=\"jr-sub\">%s</div>%s</div></div>",
                 {Value(s.receipt_footer),
                  Markup(TReceiptFormatter::StampSvg(s, today, "CERTIFIED"))});
}

}  // namespace receipt_internal

// Collects the report in a fresh string. If a read raises, the partly built text is discarded with
// it and the caller gets no half report.
std::string TReceiptFormatter::ReportHtml(TCoopDB& db, std::string_view kind, int32_t farmer_id,
                                          const TIntakeSelection& intake) {
  std::string out;
  receipt_internal::AppendReport(out, db, kind, farmer_id, intake);
  return out;
}

}  // namespace zc
