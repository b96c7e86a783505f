/*
 * Checks the text of the reports that ReportHtml builds from the database, and the escaping of
 * values in the documents that F produces. The Insert functions write rows directly and add to the
 * running totals in the same transaction, so each test decides exactly what the ledger holds, even
 * figures that do not follow from each other. Tests then compare or search the markup, often only
 * the part that Body cuts out. The last part fills one database with markup-laden text and a
 * second with plain text of the same length, and requires the same tag and quote counts from both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "documents/receipt_formatter.h"
#include "ledger/farmer_account.h"
#include "platform/local_time.h"
#include "support/ledger_fixture.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

// Rows written straight into the tables (with the running totals kept right), so the reports
// can be tested apart from the posting operations.
struct FarmerRow {
  // Members set by name in the tests must follow this order, as designated initialisers require;
  // those left out take the defaults here.
  std::string no, name = "Test Farmer", zone = "Route 1";
  // Stored as given, not derived from tickets or advances, so a farmer can hold 10.5 units while
  // the ledger's weigh-ins add up to 3010.5.
  double qty = 0, accrued = 0, open = 0, shares = 0;
};
struct WeighInRow {
  std::string ticket, date = "2025-03-14", session = "Morning AM", grade = "GRADE_A";
  // Net 10 at a rate of 50 with a levy of 3 is worth 500 gross, less 30 levy, so 470 is credited.
  double net = 10, rate = 50, levy_rate = 3;
};
struct AdvanceRow {
  std::string voucher, kind = "Agro-Vet Store", item = "Dairy meal", created_at;
  double amount = 0;
};

int32_t InsertFarmer(TCoopDB& db, const FarmerRow& f) {
  TCoopDB::WriteTransaction txn(db);
  db.Prepare(
        "INSERT INTO farmers (farmer_no, full_name, phone, route_zone, bank_mpesa_info,"
        " shares_kes, total_net_qty, accrued_earnings_kes, open_advances_kes, created_at)"
        " VALUES (:fn, :nm, '', :rz, '', :sh, :tq, :ac, :oa, '2025-01-01 08:00:00');")
      .Bind(":fn", f.no)
      .Bind(":nm", f.name)
      .Bind(":rz", f.zone)
      .Bind(":sh", f.shares)
      .Bind(":tq", f.qty)
      .Bind(":ac", f.accrued)
      .Bind(":oa", f.open)
      .Exec();
  // SQLite keeps the last row id per connection, so it is read through the same db and before any
  // other insert. The first farmer of an empty ledger is expected to get 1, on which two later
  // tests rely.
  const auto id = static_cast<int32_t>(db.OpenQuery("SELECT last_insert_rowid() AS v;").Int("v"));
  // f.qty is not added to any total: the ledger's quantity comes from weigh-ins and grows in
  // InsertWeighIn.
  txn.tally().farmers += 1;
  txn.tally().accrued += Hundredths(f.accrued);
  txn.tally().open_advances += Hundredths(f.open);
  txn.tally().shares += Hundredths(f.shares);
  txn.Commit();
  return id;
}

// The farmer's own row is not touched, so accrued earnings and quantity stay as InsertFarmer set
// them.
void InsertWeighIn(TCoopDB& db, int32_t farmer_id, const WeighInRow& w) {
  // This gross is money, the value before the levy, not the gross weight. The weight bound to :gw
  // is net plus the fixed tare of 0.5, so a net of 12.5 is stored with 13 gross.
  const double gross = TCoopDB::RoundMoney(w.net * w.rate);
  const double levy = TCoopDB::RoundMoney(w.net * w.levy_rate);
  TCoopDB::WriteTransaction txn(db);
  db.Prepare(
        "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name, quality_grade,"
        " quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes, gross_value_kes,"
        " levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes, notes, created_at)"
        " VALUES (:tn, :fid, :dd, :sn, :qg, '', :gw, 0.5, :nq, :rt, :gv, :lv, :nc, 0, 0, '',"
        " '2025-03-14 07:00:00');")
      .Bind(":tn", w.ticket)
      .Bind(":fid", farmer_id)
      .Bind(":dd", w.date)
      .Bind(":sn", w.session)
      .Bind(":qg", w.grade)
      .Bind(":gw", w.net + 0.5)
      .Bind(":nq", w.net)
      .Bind(":rt", w.rate)
      .Bind(":gv", gross)
      .Bind(":lv", levy)
      .Bind(":nc", gross - levy)
      .Exec();
  txn.tally().weigh_ins += 1;
  txn.tally().net_qty += Hundredths(w.net);
  txn.tally().gross_value += Hundredths(gross);
  txn.tally().levy += Hundredths(levy);
  txn.Commit();
}

// Open advances in the farmer row stay as they were; a test that wants them sets open in
// InsertFarmer.
void InsertAdvance(TCoopDB& db, int32_t farmer_id, const AdvanceRow& a) {
  TCoopDB::WriteTransaction txn(db);
  db.Prepare(
        "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary, ref_code,"
        " amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at) VALUES (:vn,"
        " :fid, :ak, :is, '', :am, 0, 0, :ca);")
      .Bind(":vn", a.voucher)
      .Bind(":fid", farmer_id)
      .Bind(":ak", a.kind)
      .Bind(":is", a.item)
      .Bind(":am", a.amount)
      .Bind(":ca", a.created_at)
      .Exec();
  txn.tally().advances += 1;
  txn.tally().advances_issued += Hundredths(a.amount);
  txn.Commit();
}

// Stores zero for the pool and the quantities, so a report that shows a real total must have
// worked it out from the rate and the farmers.
void InsertBonusRun(TCoopDB& db, const std::string& run_date, const std::string& period,
                    double rate) {
  TCoopDB::WriteTransaction txn(db);
  db.Prepare(
        "INSERT INTO bonus_runs (run_date, period_label, bonus_rate_per_kg, eligible_farmers,"
        " total_kg, total_bonus_kes, notes) VALUES (:rd, :pl, :rt, 0, 0, 0, '');")
      .Bind(":rd", run_date)
      .Bind(":pl", period)
      .Bind(":rt", rate)
      .Exec();
  txn.tally().bonus_runs += 1;
  txn.Commit();
}

// The body of a report: what lies between the totals grid and the signature lines.
std::string Body(const std::string& html) {
  // Each grid cell is one closed div, so the first double closing tag after the start of the grid
  // ends the last cell and the grid itself. It is 12 characters long, which is the 12 skipped
  // below. The farmer statement has a second grid inside its body; the search stops at the first
  // one.
  const size_t grid_end = html.find("</div></div>", html.find("<div class=\"jr-grid\">"));
  const size_t signs = html.find("<div class=\"jr-signs\">");
  return html.substr(grid_end + 12, signs - grid_end - 12);
}

class Reports : public testing::LedgerTest {
 protected:
  std::string Report(const std::string& kind, int32_t farmer_id = 0) {
    return F::ReportHtml(db_, kind, farmer_id);
  }
};

TEST_F(Reports, KindSelectsTheReport) {
  const std::string intake = "BUYING-CENTER INTAKE, COOLER/SILO TOTALS &amp; DEDUCTIONS SIGN-OFF";
  // Names are trimmed and matched without regard to case, and "bonus_schedule" is a second name
  // for bonus. Text that matches no kind, including the empty string and "payrolls", gives the
  // intake report rather than an error. The titles are written as escaped HTML.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"payroll", "FARMER PRODUCE PAYROLL, CHECK-OFF &amp; NET PAYOUT SCHEDULE"},
      {" PAYROLL\t", "FARMER PRODUCE PAYROLL, CHECK-OFF &amp; NET PAYOUT SCHEDULE"},
      {"advances", "AGRO-INPUT STORE &amp; CASH ADVANCES CHECK-OFF REGISTER"},
      {"Farmer", "INDIVIDUAL FARMER DELIVERIES, ADVANCES &amp; SHARE STATEMENT"},
      {"bonus", "SEASONAL FARMER BONUS &amp; SECOND-PAYMENT SCHEDULE"},
      {"BONUS_SCHEDULE", "SEASONAL FARMER BONUS &amp; SECOND-PAYMENT SCHEDULE"},
      {"summary", intake},
      {"  SUMMARY ", intake},
      {"", intake},
      {"payrolls", intake},
  };
  for (const auto& [kind, title] : cases) {
    EXPECT_NE(Report(kind).find("margin-top:6px\">" + title +
                                "</div><div class=\"jr-sub\">Generated: " + LocalDate() +
                                "</div>"),
              std::string::npos)
        << kind;
  }
}

TEST_F(Reports, IntakeSignOffIsTheWrapperAroundTheNewestTickets) {
  TCoopSettings s = db_.LoadSettings();
  // The ampersand has to come out escaped both in the totals grid and in the column heading.
  s.levy_label = "Chilling & Transport Levy";
  std::string error;
  ASSERT_TRUE(db_.SaveSettings(s, error)) << error;
  // Wallet, advances and shares come from the farmers and not from the tickets: 950 unpaid, 100
  // open, and 250 + 500 = 750 in shares.
  const int32_t amina = InsertFarmer(db_, {.no = "F0002", .name = "Amina Otieno", .accrued = 950,
                                           .open = 100, .shares = 250});
  const int32_t john = InsertFarmer(db_, {.no = "F0001", .name = "John Kamau", .shares = 500});
  InsertWeighIn(db_, amina, {.ticket = "WGH-2025-0001", .net = 12.5, .rate = 48});
  InsertWeighIn(db_, john, {.ticket = "WGH-2025-0002", .session = "Evening PM", .net = 1000});
  // Reloaded so that the expected crest, contact line and stamp are built from the settings as
  // stored.
  s = db_.LoadSettings();

  // The stylesheet, crest and stamp are taken from their own functions, whose output
  // html_shell_test.cc pins; nearly all the rest is literal. Totals are 12.5 + 1000 = 1012.50 L
  // and 600 + 50000 = 50600 gross, with a levy of 3 x 1012.5 = 3037.50. The later ticket is listed
  // first.
  const std::string expected =
      F::Stylesheet("#15803d") +
      "<div class=\"jr-paper\"><div class=\"jr-hdr\"><div class=\"jr-brand\">" +
      F::CrestHtml(s, 56) + "<div><h2 class=\"jr-title\">Our Farmers Co-operative Society</h2>" +
      "<div class=\"jr-sub\">P.O. Box 100, Kenya &bull; " + F::HtmlEscape(s.phone_email) +
      "</div><div class=\"jr-sub\">Co-op Reg: CS/0000 | Agricultural Buying Center</div></div>"
      "</div><div class=\"jr-docbox\"><span class=\"jr-badge\">OFFICIAL CO-OP REPORT</span>"
      "<div style=\"font-size:13px;font-weight:900;margin-top:6px\">BUYING-CENTER INTAKE, "
      "COOLER/SILO TOTALS &amp; DEDUCTIONS SIGN-OFF</div><div class=\"jr-sub\">Generated: " +
      LocalDate() +
      "</div></div></div>"
      "<div class=\"jr-grid\"><div class=\"jr-kv\"><strong>Accepted Raw Milk Intake:</strong> "
      "1,012.50 L (2 Tickets)</div><div class=\"jr-kv\"><strong>Gross Produce Value:</strong> "
      "KES 50,600.00 (Chilling &amp; Transport Levy: KES 3,037.50)</div><div class=\"jr-kv\">"
      "<strong>Unpaid Accrued Wallet:</strong> KES 950.00 (Open Advances: KES 100.00)</div>"
      "<div class=\"jr-kv\"><strong>Settled Farmer Payouts:</strong> KES 0.00 | Shares: "
      "KES 750.00</div></div>"
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Ticket</th>"
      "<th>Farmer</th><th>Date &amp; Shift</th><th class=\"jr-num\">Net L</th>"
      "<th class=\"jr-num\">Gross KES</th><th class=\"jr-num\">Chilling &amp; Transport Levy"
      "</th><th class=\"jr-num\">Net Credited</th></tr></thead><tbody>"
      "<tr><td><strong>WGH-2025-0002</strong></td><td>F0001 &mdash; John Kamau</td>"
      "<td>2025-03-14 (Evening PM)</td><td class=\"jr-num\">1,000.00 L</td>"
      "<td class=\"jr-num\">KES 50,000.00</td><td class=\"jr-num\">-KES 3,000.00</td>"
      "<td class=\"jr-num\"><strong>KES 47,000.00</strong></td></tr>"
      "<tr><td><strong>WGH-2025-0001</strong></td><td>F0002 &mdash; Amina Otieno</td>"
      "<td>2025-03-14 (Morning AM)</td><td class=\"jr-num\">12.50 L</td>"
      "<td class=\"jr-num\">KES 600.00</td><td class=\"jr-num\">-KES 37.50</td>"
      "<td class=\"jr-num\"><strong>KES 562.50</strong></td></tr></tbody></table></div>"
      "<div class=\"jr-signs\"><div><div class=\"jr-sign-line\">Cooler Milk Grader</div></div>"
      "<div><div class=\"jr-sign-line\">Society Manager</div></div>"
      "<div><div class=\"jr-sign-line\">Management Committee Chair</div></div></div>"
      "<div class=\"jr-foot\"><div class=\"jr-sub\">Verified Scale Weigh-In \xE2\x80\x94 Retain "
      "Ticket for Monthly Co-op Statement</div>" +
      F::StampSvg(s, LocalDate(), "CERTIFIED") + "</div></div>";
  EXPECT_EQ(Report("summary"), expected);
  ExpectTotalsMatchTables();
}

TEST_F(Reports, IntakeSignOffListsTheNewest50WhileTheTotalsCountAll) {
  const int32_t farmer = InsertFarmer(db_, {.no = "F0001"});
  for (int i = 1; i <= 60; ++i) {
    char ticket[32];
    // Padding gives all the numbers the same width, so a search for one ticket cannot match the
    // start of another.
    std::snprintf(ticket, sizeof ticket, "WGH-2025-%04d", i);
    InsertWeighIn(db_, farmer, {.ticket = ticket, .net = 1});
  }
  const std::string html = Report("summary");
  EXPECT_NE(html.find("60.00 L (60 Tickets)"), std::string::npos);
  const std::string body = Body(html);
  // Counts rows by the start of their first cell; the heading row uses th and does not match.
  size_t rows = 0;
  for (size_t at = body.find("<tr><td><strong>"); at != std::string::npos;
       at = body.find("<tr><td><strong>", at + 1))
    ++rows;
  EXPECT_EQ(rows, 50u);
  EXPECT_LT(body.find("WGH-2025-0060"), body.find("WGH-2025-0059"));
  // 60 tickets less the newest 50 leaves 1 to 10 out, so 0011 is the oldest one shown and 0010
  // must be missing.
  EXPECT_NE(body.find("WGH-2025-0011"), std::string::npos);
  EXPECT_EQ(body.find("WGH-2025-0010"), std::string::npos);
}

TEST_F(Reports, IntakeSignOffOfOneDateAndSession) {
  const int32_t farmer = InsertFarmer(db_, {.no = "F0001", .name = "John Kamau"});
  InsertWeighIn(db_, farmer, {.ticket = "WGH-2025-0001", .date = "2025-03-14", .net = 10});
  InsertWeighIn(db_, farmer, {.ticket = "WGH-2025-0002", .date = "2025-03-14",
                              .session = "Evening PM", .net = 4});
  InsertWeighIn(db_, farmer, {.ticket = "WGH-2025-0003", .date = "2025-03-14", .net = 2.5});
  InsertWeighIn(db_, farmer, {.ticket = "WGH-2025-0004", .date = "2025-03-15", .net = 7});

  // Date and session narrow the list and switch the order to oldest first, unlike the default
  // list. Tickets 1 and 3 qualify: 10 + 2.5 = 12.50 L, worth 625 at 50, less 37.50 levy, leaves
  // 587.50.
  const std::string morning = Body(F::ReportHtml(db_, "summary", 0, {"2025-03-14", "Morning AM"}));
  EXPECT_NE(morning.find("<strong>Intake signed for:</strong> 2025-03-14 &bull; Morning AM"),
            std::string::npos);
  EXPECT_LT(morning.find("WGH-2025-0001"), morning.find("WGH-2025-0003"));
  EXPECT_EQ(morning.find("WGH-2025-0002"), std::string::npos);
  EXPECT_EQ(morning.find("WGH-2025-0004"), std::string::npos);
  EXPECT_NE(morning.find("<strong>TOTAL (2 tickets)</strong></td><td class=\"jr-num\"><strong>"
                         "12.50 L</strong></td><td class=\"jr-num\"><strong>KES 625.00</strong>"
                         "</td><td class=\"jr-num\">-KES 37.50</td><td class=\"jr-num\"><strong>"
                         "KES 587.50</strong></td></tr>"),
            std::string::npos);

  // An empty session stands for the whole day, which adds the evening ticket but not the one dated
  // the 15th.
  const std::string day = Body(F::ReportHtml(db_, "summary", 0, {"2025-03-14", ""}));
  EXPECT_NE(day.find("2025-03-14 &bull; All sessions"), std::string::npos);
  EXPECT_NE(day.find("WGH-2025-0002"), std::string::npos);
  EXPECT_NE(day.find("TOTAL (3 tickets)"), std::string::npos);

  // Nothing matches, yet the total row still appears with a count of zero beside the empty-intake
  // message.
  const std::string none = Body(F::ReportHtml(db_, "summary", 0, {"2025-03-16", "Morning AM"}));
  EXPECT_NE(none.find("No weigh-ins recorded for this intake."), std::string::npos);
  EXPECT_NE(none.find("TOTAL (0 tickets)"), std::string::npos);
}

TEST_F(Reports, EmptyLedgerShowsEachReportsEmptyRow) {
  // Each colspan equals the number of columns of its table, so adding a column to a report means a
  // new number here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"summary", "<tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">"
                  "No buying-center weigh-ins recorded yet.</td></tr>"},
      {"payroll", "<tr><td colspan=\"7\" style=\"text-align:center;color:#64748b\">"
                  "No registered farmers yet.</td></tr>"},
      {"advances", "<tr><td colspan=\"6\" style=\"text-align:center;color:#64748b\">"
                   "No input or cash advances issued yet.</td></tr>"},
      {"farmer", "<tr><td colspan=\"6\" style=\"text-align:center;color:#64748b\">"
                 "No produce weigh-ins recorded for this farmer yet.</td></tr>"},
      {"bonus", "<tr><td colspan=\"5\" style=\"text-align:center;color:#64748b\">"
                "No registered farmers yet.</td></tr>"},
  };
  for (const auto& [kind, row] : cases)
    EXPECT_NE(Body(Report(kind)).find("<tbody>" + row), std::string::npos) << kind;
  EXPECT_NE(Report("farmer").find("<strong>No farmer registered yet.</strong>"),
            std::string::npos);
}

TEST_F(Reports, PayrollListsFarmersByNumberWithNetPayableNeverBelowZero) {
  // Added in reverse so that the expected order cannot come from insertion. Payable is 5000 -
  // 1200.25 = 3799.75 here; for John 100 - 250 would be -150 and is shown as 0.00. The quantities
  // are those of the farmer rows, as there are no tickets.
  InsertFarmer(db_, {.no = "F0002", .name = "Amina", .zone = "Route 2", .qty = 1234.5,
                     .accrued = 5000, .open = 1200.25, .shares = 300});
  // Advances above the accrued earnings: nothing is payable.
  InsertFarmer(db_, {.no = "F0001", .name = "John", .zone = "Route 1", .qty = 10,
                     .accrued = 100, .open = 250});
  EXPECT_EQ(
      Body(Report("payroll")),
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Farmer No</th>"
      "<th>Name &amp; Route</th><th class=\"jr-num\">Total L</th><th class=\"jr-num\">Accrued "
      "KES</th><th class=\"jr-num\">Open Advances</th><th class=\"jr-num\">Net Payable</th>"
      "<th class=\"jr-num\">Shares KES</th></tr></thead><tbody>"
      "<tr><td><strong>F0001</strong></td><td>John<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 1</span></td><td class=\"jr-num\">10.00 L</td><td class=\"jr-num\">"
      "KES 100.00</td><td class=\"jr-num\">-KES 250.00</td><td class=\"jr-num\"><strong>"
      "KES 0.00</strong></td><td class=\"jr-num\">KES 0.00</td></tr>"
      "<tr><td><strong>F0002</strong></td><td>Amina<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 2</span></td><td class=\"jr-num\">1,234.50 L</td>"
      "<td class=\"jr-num\">KES 5,000.00</td><td class=\"jr-num\">-KES 1,200.25</td>"
      "<td class=\"jr-num\"><strong>KES 3,799.75</strong></td><td class=\"jr-num\">KES 300.00"
      "</td></tr></tbody></table></div>");
}

TEST_F(Reports, AdvancesRegisterListsEveryAdvanceNewestFirst) {
  const int32_t farmer = InsertFarmer(db_, {.no = "F0104", .name = "Wanjiru"});
  // The seconds of 08:05:59 are cut off, not rounded, so the register shows 08:05.
  InsertAdvance(db_, farmer, {.voucher = "ADV-2025-0001", .created_at = "2025-03-01 08:05:59",
                              .amount = 1500});
  InsertAdvance(db_, farmer, {.voucher = "ADV-2025-0002", .kind = "Cash Advance",
                              .item = "School fees", .created_at = "2025-03-14 09:41:07",
                              .amount = 12000.5});
  EXPECT_EQ(Body(Report("advances")),
            "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Voucher</th>"
            "<th>Farmer</th><th>Category</th><th>Particulars</th><th class=\"jr-num\">Issued KES"
            "</th><th>Date</th></tr></thead><tbody>"
            "<tr><td><strong>ADV-2025-0002</strong></td><td>F0104 &mdash; Wanjiru</td>"
            "<td>Cash Advance</td><td>School fees</td><td class=\"jr-num\"><strong>KES 12,000.50"
            "</strong></td><td>2025-03-14 09:41</td></tr>"
            "<tr><td><strong>ADV-2025-0001</strong></td><td>F0104 &mdash; Wanjiru</td>"
            "<td>Agro-Vet Store</td><td>Dairy meal</td><td class=\"jr-num\"><strong>KES 1,500.00"
            "</strong></td><td>2025-03-01 08:05</td></tr></tbody></table></div>");
}

TEST_F(Reports, FarmerStatementShowsTheChosenOrFirstFarmer) {
  // Added first but with the higher number: when no farmer is chosen, the first one added is
  // shown, not the lowest number.
  const int32_t first = InsertFarmer(db_, {.no = "F0009", .name = "First & Best",
                                           .zone = "Ridge 1", .accrued = 1175, .open = 200,
                                           .shares = 50});
  const int32_t second = InsertFarmer(db_, {.no = "F0001", .name = "Second"});
  InsertWeighIn(db_, first, {.ticket = "WGH-2025-0001", .net = 12.5});
  InsertWeighIn(db_, second, {.ticket = "WGH-2025-0002"});
  InsertWeighIn(db_, first, {.ticket = "WGH-2025-0003", .session = "Evening PM",
                             .grade = "GRADE_B", .net = 25});

  const std::string first_headline =
      "<strong>F0009 \xE2\x80\x94 First &amp; Best | Milk Collection Route: Ridge 1 | Unpaid "
      "Accrued: KES 1,175.00 | Open Advances: KES 200.00 | Shares: KES 50.00</strong>";
  // Newest first. Net 25 at 50 is 1250 less 75, or 1175; net 12.5 is 625 less 37.50, or 587.50.
  // The levy appears as a deduction, while the gross value has no column in this report.
  const std::string first_rows =
      "<tbody><tr><td><strong>WGH-2025-0003</strong></td><td>2025-03-14 (Evening PM)</td>"
      "<td>GRADE_B</td><td class=\"jr-num\">25.00 L</td><td class=\"jr-num\">-KES 75.00</td>"
      "<td class=\"jr-num\"><strong>KES 1,175.00</strong></td></tr><tr><td><strong>"
      "WGH-2025-0001</strong></td><td>2025-03-14 (Morning AM)</td><td>GRADE_A</td>"
      "<td class=\"jr-num\">12.50 L</td><td class=\"jr-num\">-KES 37.50</td>"
      "<td class=\"jr-num\"><strong>KES 587.50</strong></td></tr></tbody>";
  const std::string empty_rows =
      "<tbody><tr><td colspan=\"6\" style=\"text-align:center;color:#64748b\">No produce "
      "weigh-ins recorded for this farmer yet.</td></tr></tbody>";
  struct Case {
    int32_t farmer_id;
    std::string headline, rows;
  };
  // Zero and negative ids fall back to the first farmer, but 999, a positive id that no farmer
  // has, gives the no-farmer headline and the empty table instead of somebody else's statement.
  const std::vector<Case> cases = {
      {0, first_headline, first_rows},
      {-5, first_headline, first_rows},
      {first, first_headline, first_rows},
      {second, "<strong>F0001 \xE2\x80\x94 Second | Milk Collection Route: Route 1",
       "WGH-2025-0002"},
      {999, "<strong>No farmer registered yet.</strong>", empty_rows},
  };
  for (const Case& c : cases) {
    const std::string body = Body(Report("farmer", c.farmer_id));
    EXPECT_TRUE(body.starts_with("<div class=\"jr-grid\"><div class=\"jr-kv\" "
                                 "style=\"grid-column:span 2\">" + c.headline))
        << c.farmer_id << body;
    EXPECT_NE(body.find(c.rows), std::string::npos) << c.farmer_id;
  }
  EXPECT_NE(Body(Report("farmer", first)).find("<th class=\"jr-num\">Net L</th>"),
            std::string::npos);
}

TEST_F(Reports, BonusScheduleBeforeAnyRunPaysNothing) {
  // With no run on record the rate is zero, so 100 L still earn nothing. Today's date is shown as
  // the declared date, and a fixed notice takes the place of the period.
  InsertFarmer(db_, {.no = "F0001", .name = "John", .qty = 100});
  const std::string body = Body(Report("bonus"));
  EXPECT_TRUE(body.starts_with(
      "<div class=\"jr-tot\"><div><strong>Season / Period:</strong> No Bonus Run Declared Yet "
      "(Declare in Route Shrinkage &amp; Bonus) (Declared: " + LocalDate() + ") &bull; "
      "<strong>Bonus Rate:</strong> KES 0.00 per L</div><div><strong>TOTAL BONUS POOL: "
      "KES 0.00</strong></div></div>"))
      << body;
  EXPECT_NE(body.find("<td class=\"jr-num\">KES 0.00 / L</td><td class=\"jr-num\"><strong>"
                      "KES 0.00</strong></td></tr>"),
            std::string::npos);
}

TEST_F(Reports, BonusScheduleUsesTheLatestRunAndLifetimeQuantities) {
  // The expected order is by quantity, largest first, with equal quantities by farmer number: Tie
  // A was added after Tie B but is listed before it. A farmer with no quantity still gets a row.
  InsertFarmer(db_, {.no = "F0003", .name = "Small", .qty = 10.5});
  InsertFarmer(db_, {.no = "F0002", .name = "Tie B", .zone = "Route 2", .qty = 1500});
  InsertFarmer(db_, {.no = "F0001", .name = "Tie A", .qty = 1500});
  InsertFarmer(db_, {.no = "F0004", .name = "None"});
  const int32_t small = 1;
  // Id 1 is F0003, the first row inserted. Its ticket sets the ledger's quantity to the sum of the
  // four farmers, 10.5 + 1500 + 1500 + 0 = 3010.5, while its own line still shows 10.50 from the
  // farmer row.
  InsertWeighIn(db_, small, {.ticket = "WGH-2025-0001", .net = 3010.5});
  // Only the later run below counts. At its rate 10.5 x 1.35 = 14.175 is rounded to 14.18, and
  // 2025 + 2025 + 14.18 + 0 = 4064.18; the older rate of 9 would give F0003 94.50.
  InsertBonusRun(db_, "2025-01-31", "Old season", 9);
  InsertBonusRun(db_, "2025-03-31", "Season <A>", 1.35);
  EXPECT_EQ(
      Body(Report("bonus")),
      "<div class=\"jr-tot\"><div><strong>Season / Period:</strong> Season &lt;A&gt; (Declared: "
      "2025-03-31) &bull; <strong>Bonus Rate:</strong> KES 1.35 per L</div><div><strong>TOTAL "
      "BONUS POOL: KES 4,064.18</strong></div></div>"
      "<div class=\"jr-table-wrap\"><table class=\"jr-tbl\"><thead><tr><th>Farmer No</th>"
      "<th>Farmer Name &amp; Route</th><th class=\"jr-num\">Cumulative Net L</th>"
      "<th class=\"jr-num\">Bonus Rate</th><th class=\"jr-num\">Seasonal Bonus Payable</th></tr>"
      "</thead><tbody>"
      "<tr><td><strong>F0001</strong></td><td>Tie A<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 1</span></td><td class=\"jr-num\">1,500.00 L</td>"
      "<td class=\"jr-num\">KES 1.35 / L</td><td class=\"jr-num\"><strong>KES 2,025.00</strong>"
      "</td></tr>"
      "<tr><td><strong>F0002</strong></td><td>Tie B<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 2</span></td><td class=\"jr-num\">1,500.00 L</td>"
      "<td class=\"jr-num\">KES 1.35 / L</td><td class=\"jr-num\"><strong>KES 2,025.00</strong>"
      "</td></tr>"
      "<tr><td><strong>F0003</strong></td><td>Small<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 1</span></td><td class=\"jr-num\">10.50 L</td>"
      "<td class=\"jr-num\">KES 1.35 / L</td><td class=\"jr-num\"><strong>KES 14.18</strong>"
      "</td></tr>"
      "<tr><td><strong>F0004</strong></td><td>None<br><span style=\"font-size:11px;"
      "color:#64748b\">Route 1</span></td><td class=\"jr-num\">0.00 L</td>"
      "<td class=\"jr-num\">KES 1.35 / L</td><td class=\"jr-num\"><strong>KES 0.00</strong>"
      "</td></tr>"
      // The total quantity is the ledger's, from the weigh-ins.
      "<tr style=\"background:#f0fdf4\"><td colspan=\"2\"><strong>TOTAL SEASONAL FARMER BONUS"
      "</strong></td><td class=\"jr-num\"><strong>3,010.50 L</strong></td><td class=\"jr-num\">"
      "&mdash;</td><td class=\"jr-num\"><strong>KES 4,064.18</strong></td></tr></tbody></table>"
      "</div>");
}

// Every value of the ledger and the settings set to one text, for the escaping table.
struct Populated {
  TCoopSettings settings;
  TWeighInRecord weigh_in;
  TInputAdvanceRecord advance;
  TFarmerPayoutRecord payout;
};

Populated PopulateWith(TCoopDB& db, const std::string& v) {
  Populated p;
  TCoopSettings& s = p.settings;
  s = db.LoadSettings();
  // Pointers let one loop set all the listed text settings; the brand colour is not among them and
  // is written separately below.
  for (std::string* text :
       {&s.coop_name, &s.coop_type, &s.tagline, &s.address_line, &s.phone_email,
        &s.coop_reg_info, &s.paybill_bank_info, &s.produce_name, &s.unit_name, &s.unit_short,
        &s.quality_metric_label, &s.levy_label, &s.route_zone_label, &s.receipt_footer,
        &s.logo_data_uri, &s.sign1_title, &s.sign2_title, &s.sign3_title})
    *text = v;
  std::string error;
  EXPECT_TRUE(db.SaveSettings(s, error)) << error;
  {
    // Saving takes only a hex colour, but a row written by an older version or another tool can
    // hold any text, so the colour goes straight into the row.
    TCoopDB other(db.path());
    TCoopDB::WriteTransaction txn(other);
    other.Prepare("UPDATE coop_settings SET brand_color = :bc WHERE id = 1;").Bind(":bc", v).Exec();
    txn.Commit();
  }
  // Must follow the direct update: a fresh load is what brings the brand colour into p.settings,
  // from which the certificate and vouchers are built.
  s = db.LoadSettings();
  // The first row of an empty database, so this farmer has id 1, the id that the farmer account
  // document asks for.
  const int32_t farmer = InsertFarmer(db, {.no = v, .name = v, .zone = v, .qty = 5});
  InsertWeighIn(db, farmer, {.ticket = v, .date = v, .session = v, .grade = v});
  InsertAdvance(db, farmer, {.voucher = v, .kind = v, .item = v, .created_at = v});
  InsertBonusRun(db, v, v, 2);

  // The certificate and voucher builders take records rather than the database, so the records are
  // filled by hand with the same text. Their numbers are not set here.
  for (std::string* text :
       {&p.weigh_in.ticket_no, &p.weigh_in.farmer_no, &p.weigh_in.full_name,
        &p.weigh_in.phone, &p.weigh_in.route_zone, &p.weigh_in.delivery_date,
        &p.weigh_in.session_name, &p.weigh_in.quality_grade, &p.weigh_in.quality_metric,
        &p.advance.voucher_no, &p.advance.farmer_no, &p.advance.full_name, &p.advance.phone,
        &p.advance.advance_kind, &p.advance.item_summary, &p.advance.ref_code,
        &p.advance.created_at, &p.payout.voucher_no, &p.payout.farmer_no, &p.payout.full_name,
        &p.payout.phone, &p.payout.payment_mode, &p.payout.ref_code, &p.payout.notes,
        &p.payout.created_at})
    *text = v;
  return p;
}

// How many of the characters that make markup the document holds.
std::vector<size_t> MarkupCounts(const std::string& html) {
  // Ampersands are left out because escaping adds them: a correctly escaped value has more of them
  // than its plain twin. Apostrophes are left out too, since HtmlEscape keeps them.
  return {static_cast<size_t>(std::count(html.begin(), html.end(), '<')),
          static_cast<size_t>(std::count(html.begin(), html.end(), '>')),
          static_cast<size_t>(std::count(html.begin(), html.end(), '"'))};
}

using DocumentEscaping = testing::LedgerTest;

TEST_F(DocumentEscaping, NoValueCanInjectMarkupIntoAnyDocument) {
  // Holds tags, attribute quotes and an entity that is already escaped, so both a missing and a
  // repeated escape would show in the output.
  const std::string hostile = "<script>alert(\"x&amp;y\")</script>'<img src=x onerror=\"1\">";
  // The same text with the markup characters replaced: same length, same letters and spaces.
  std::string benign = hostile;
  // The equal length matters: a barcode draws two bars per byte and the seal one element per
  // character other than a space, cut at 34. A shorter text could change the tag counts on its
  // own.
  std::replace_if(
      benign.begin(), benign.end(),
      [](char c) { return c == '<' || c == '>' || c == '"' || c == '&'; }, 'x');
  // Declared before the database, so it is destroyed after it and outlives the file kept inside.
  testing::TempDir benign_dir;
  TCoopDB benign_db(benign_dir.path() + "benign.sqlite3");
  const Populated bad = PopulateWith(db_, hostile);
  const Populated good = PopulateWith(benign_db, benign);

  using Build = std::function<std::string(TCoopDB&, const Populated&)>;
  // Each builder gets both the database and the records and uses whichever its document needs, so
  // one loop can run them all on both sides.
  const std::vector<std::pair<std::string, Build>> documents = {
      {"certificate",
       [](TCoopDB&, const Populated& p) {
         return F::WeighInCertificateHtml(p.weigh_in, p.settings);
       }},
      {"advance voucher",
       [](TCoopDB&, const Populated& p) { return F::AdvanceVoucherHtml(p.advance, p.settings); }},
      {"payout voucher",
       [](TCoopDB&, const Populated& p) { return F::PayoutVoucherHtml(p.payout, p.settings); }},
      {"summary", [](TCoopDB& db, const Populated&) { return F::ReportHtml(db, "summary", 0); }},
      {"payroll", [](TCoopDB& db, const Populated&) { return F::ReportHtml(db, "payroll", 0); }},
      {"advances", [](TCoopDB& db, const Populated&) { return F::ReportHtml(db, "advances", 0); }},
      {"farmer", [](TCoopDB& db, const Populated&) { return F::ReportHtml(db, "farmer", 0); }},
      {"bonus", [](TCoopDB& db, const Populated&) { return F::ReportHtml(db, "bonus", 0); }},
      {"session sign-off",
       [](TCoopDB& db, const Populated& p) {
         // PopulateWith wrote the same text as date and session, so this filter selects that
         // ticket and the report has a row to show.
         return F::ReportHtml(db, "summary", 0,
                              {p.weigh_in.delivery_date, p.weigh_in.session_name});
       }},
      {"farmer account",
       [](TCoopDB& db, const Populated& p) {
         TFarmerAccount account;
         EXPECT_TRUE(LoadFarmerAccount(db, 1, "", "", account));
         return F::FarmerAccountHtml(account, p.settings);
       }},
  };
  for (const auto& [name, build] : documents) {
    const std::string html = build(db_, bad);
    // Equal counts mean that the markup-laden values added no tag and no attribute quote of their
    // own.
    EXPECT_EQ(MarkupCounts(html), MarkupCounts(build(benign_db, good))) << name;
    EXPECT_EQ(html.find("<script"), std::string::npos) << name;
    EXPECT_EQ(html.find("<img src=x"), std::string::npos) << name;
    // Without this, a document that dropped its values would pass. The entity already in the text
    // gains exactly one more "amp;", the sign of a single escape.
    EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&amp;amp;y&quot;)&lt;/script&gt;'"),
              std::string::npos)
        << name;
    // A third "amp;" in a row would mean that the value was escaped twice on its way.
    EXPECT_EQ(html.find("&amp;amp;amp;"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zc
