/*
 * Checks what the report export writes to disk: five HTML pages and one CSV of weigh-ins. Each
 * test calls an export on F against the fixture's temporary ledger, and the success cases read the
 * files back. The bundle's pages are compared with the same report built in memory and wrapped by
 * Page, while CSV rows are spelled out, so quoting and number formats are pinned as text.
 * InsertWeighIn writes the table directly, so it must move the running totals itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "documents/receipt_formatter.h"
#include "platform/files.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using F = TReceiptFormatter;

const std::string kCsvHeader =
    "\xEF\xBB\xBF"  // the UTF-8 byte-order mark
    "TicketNo,DeliveryDate,Session,FarmerNo,FarmerName,Grade,GrossQty,TareQty,NetQty,RateKES,"
    "GrossValueKES,LevyKES,NetCreditedKES\r\n";

const std::vector<std::pair<std::string, std::string>> kPages = {
    {"1_daily_intake_signoff.html", "summary"},
    {"2_farmer_payout_schedule.html", "payroll"},
    {"3_input_advances_register.html", "advances"},
    {"4_farmer_statement.html", "farmer"},
    {"5_seasonal_farmer_bonus_schedule.html", "bonus"},
};

// The report goes in unchanged, so equality holds only while it has no bare line break; saving
// turns those into CR LF.
std::string Page(const std::string& report) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>ZarvoCoop Report"
         "</title></head><body style=\"background:#f1f5f9;padding:24px\">" +
         report + "</body></html>\r\n";
}

class ExportBundle : public testing::LedgerTest {
 protected:
  // A ticket written straight into the table, as the audit file reads it.
  void InsertWeighIn(int32_t farmer_id, const std::string& ticket, const std::string& session,
                     const std::string& grade, double gross, double tare, double rate) {
    // Net comes first because both amounts derive from it: 13 gross less 0.5 tare is 12.5, worth
    // 600 at a rate of 48, with a levy of 37.50 at 3 per unit, leaving 562.50.
    const double net = gross - tare, value = TCoopDB::RoundMoney(net * rate);
    const double levy = TCoopDB::RoundMoney(net * 3);
    TCoopDB::WriteTransaction txn(db_);
    db_.Prepare(
           "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
           " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
           " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
           " notes, created_at) VALUES (:tn, :fid, '2025-03-14', :sn, :qg, '', :gw, :tw, :nq, :rt,"
           " :gv, :lv, :nc, 0, 0, '', '2025-03-14 07:00:00');")
        .Bind(":tn", ticket)
        .Bind(":fid", farmer_id)
        .Bind(":sn", session)
        .Bind(":qg", grade)
        .Bind(":gw", gross)
        .Bind(":tw", tare)
        .Bind(":nq", net)
        .Bind(":rt", rate)
        .Bind(":gv", value)
        .Bind(":lv", levy)
        .Bind(":nc", value - levy)
        .Exec();
    // The totals are kept in hundredths and change in the same transaction as the row, so both are
    // committed together.
    txn.tally().weigh_ins += 1;
    txn.tally().net_qty += Hundredths(net);
    txn.tally().gross_value += Hundredths(value);
    txn.tally().levy += Hundredths(levy);
    txn.Commit();
  }

  std::string exports_ = dir_.path() + "app/exports/";
};

TEST_F(ExportBundle, EmptyLedgerGivesFiveEmptyPagesAndAHeaderOnlyCsv) {
  F::ExportReportBundle(db_, exports_, 0);
  for (const auto& [file, kind] : kPages) {
    const std::string page = ReadWholeFile(exports_ + file);
    EXPECT_EQ(page, Page(F::ReportHtml(db_, kind, 0))) << file;
    EXPECT_NE(page.find("style=\"text-align:center;color:#64748b\">No "), std::string::npos);
  }
  EXPECT_EQ(ReadWholeFile(exports_ + "coop_weigh_ins_audit.csv"), kCsvHeader);
  // Five pages and the CSV; a seventh entry would mean the export left something else behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exports_),
                          std::filesystem::directory_iterator()),
            6);
}

TEST_F(ExportBundle, ExportingAgainReplacesEveryFile) {
  // The first export runs on an empty ledger, so the later matches show that its files were
  // replaced.
  F::ExportReportBundle(db_, exports_, 0);
  const int32_t first = AddFarmer("F0001", "Route 1", 0, "First");
  const int32_t second = AddFarmer("F0002", "Route 2", 0, "Second");
  InsertWeighIn(first, "WGH-2025-0001", "Morning AM", "GRADE_A", 10, 0, 50);
  // Without a trailing "/" and with the second farmer chosen for the statement.
  F::ExportReportBundle(db_, dir_.path() + "app/exports", second);
  for (const auto& [file, kind] : kPages)
    EXPECT_EQ(ReadWholeFile(exports_ + file), Page(F::ReportHtml(db_, kind, second))) << file;
  EXPECT_NE(ReadWholeFile(exports_ + "4_farmer_statement.html").find("F0002 \xE2\x80\x94 Second"),
            std::string::npos);
  // The ticket belongs to the first farmer and is expected although the second was chosen: the
  // choice does not filter the CSV.
  EXPECT_NE(ReadWholeFile(exports_ + "coop_weigh_ins_audit.csv").find("\r\nWGH-2025-0001,"),
            std::string::npos);
}

TEST_F(ExportBundle, AuditCsvListsEveryTicketOldestFirstWithPointDecimals) {
  const int32_t farmer = AddFarmer("F0104", "Route 1", 0, "Mary \"Mama Mboga\" Wanjiku");
  InsertWeighIn(farmer, "WGH-2025-0001", "Morning AM", "GRADE_A", 13, 0.5, 48);
  // Large amounts must carry no thousands separators, which would add columns: 1234567.25 at 42 is
  // written 51851824.50.
  InsertWeighIn(farmer, "WGH-2025-0002", "Evening, PM", "GRADE_B", 1234567.25, 0, 42);
  const std::string path = dir_.path() + "elsewhere/audit.csv";
  EXPECT_TRUE(F::ExportWeighInsCsv(db_, path));
  EXPECT_EQ(ReadWholeFile(path),
            kCsvHeader +
                "WGH-2025-0001,2025-03-14,\"Morning AM\",F0104,\"Mary 'Mama Mboga' Wanjiku\","
                "GRADE_A,13.00,0.50,12.50,48.00,600.00,37.50,562.50\r\n"
                "WGH-2025-0002,2025-03-14,\"Evening, PM\",F0104,\"Mary 'Mama Mboga' Wanjiku\","
                "GRADE_B,1234567.25,0.00,1234567.25,42.00,51851824.50,3703701.75,48148122.75\r\n");
}

// Text that would shift the columns is quoted; text that a spreadsheet would run as a formula
// gets an apostrophe in front, inside the quotes when there are any; other text is kept as is.
TEST_F(ExportBundle, AuditCsvTextCannotShiftTheColumnsOrRunAsAFormula) {
  const int32_t farmer = AddFarmer("F0001", "Route 1", 0, "Plain");
  // Session and farmer name are quoted in every case, the grade only when it holds a comma, quote
  // or line break. Double quotes inside a value become apostrophes. A formula sign counts only as
  // the first character, so A=1+2@- stays as it is.
  const std::vector<std::vector<std::string>> cases = {
      // session, grade, the fields as written
      {"AM \"early\"", "GRADE_A", "\"AM 'early'\",F0001,\"Plain\",GRADE_A,"},
      {"AM", "GRADE,A", "\"AM\",F0001,\"Plain\",\"GRADE,A\","},
      {"AM", "GRADE \"A\"", "\"AM\",F0001,\"Plain\",\"GRADE 'A'\","},
      {"AM", "GRADE\nA", "\"AM\",F0001,\"Plain\",\"GRADE\nA\","},
      {"=HYPERLINK(\"x\")", "+1", "\"'=HYPERLINK('x')\",F0001,\"Plain\",'+1,"},
      {"@SUM(A1)", "-2", "\"'@SUM(A1)\",F0001,\"Plain\",'-2,"},
      {"\tAM", "=A1,B1", "\"'\tAM\",F0001,\"Plain\",\"'=A1,B1\","},
      {"AM", "\rA", "\"AM\",F0001,\"Plain\",\"'\rA\","},
      {"AM-PM", "A=1+2@-", "\"AM-PM\",F0001,\"Plain\",A=1+2@-,"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each pass adds a ticket and rewrites the same file, so the search starts from the ticket
    // number. Net 2 at rate 1 with a levy of 6 credits -4.00; that leading minus gets no
    // apostrophe, unlike the grade -2.
    InsertWeighIn(farmer, "WGH-" + std::to_string(++n), c[0], c[1], 2, 0, 1);
    const std::string path = dir_.path() + "audit.csv";
    F::ExportWeighInsCsv(db_, path);
    EXPECT_NE(ReadWholeFile(path).find("WGH-" + std::to_string(n) + ",2025-03-14," + c[2] +
                                       "2.00,0.00,2.00,1.00,2.00,6.00,-4.00\r\n"),
              std::string::npos)
        << c[0] << c[1];
  }
}

TEST_F(ExportBundle, ReportPageLineBreaksBecomeCrLf) {
  TCoopSettings s = db_.LoadSettings();
  // One of each kind: LF, CR LF and a lone CR. The pair has to count as one break, not two.
  s.receipt_footer = "Line one\nLine two\r\nLine three\rLine four";
  std::string error;
  ASSERT_TRUE(db_.SaveSettings(s, error)) << error;
  const std::string path = dir_.path() + "page.html";
  EXPECT_TRUE(F::SaveReportPage(db_, "payroll", path, 0));
  const std::string page = ReadWholeFile(path);
  EXPECT_NE(page.find("Line one\r\nLine two\r\nLine three\r\nLine four"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</body></html>\r\n"));
  size_t breaks = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] != '\r' && page[i] != '\n') continue;
    EXPECT_EQ(page.substr(i, 2), "\r\n") << i;
    ++breaks;
    ++i;
  }
  // Three from the footer and one at the end of the page; the rest of the document is a single
  // line.
  EXPECT_EQ(breaks, 4u);
}

TEST_F(ExportBundle, WriteFailuresRaise) {
  // A regular file stands where a parent folder is needed, so nothing can be created beneath it,
  // whatever the user's permissions.
  WriteWholeFile(dir_.path() + "blocker", "a file where a folder should be");
  EXPECT_THROW(F::ExportReportBundle(db_, dir_.path() + "blocker/exports", 0), std::runtime_error);
  EXPECT_THROW(F::SaveReportPage(db_, "summary", dir_.path() + "blocker/page.html", 0),
               std::runtime_error);
  EXPECT_THROW(F::ExportWeighInsCsv(db_, dir_.path() + "blocker/audit.csv"), std::runtime_error);
}

}  // namespace
}  // namespace zc
