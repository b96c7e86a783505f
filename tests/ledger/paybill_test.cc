/*
 * Exercises the import of mobile-money paybill statements and the manual assignment of receipts
 * that matched no farmer. A typical test writes farmers and balances first, starts the running
 * totals, then passes CSV text through Import, which saves it under the test folder and hands the
 * file to the ledger. Matched receipts raise shares or reduce advances, while the others wait as
 * open rows that AssignUnmatchedPayment can settle later. Results are read back with direct SQL,
 * so they are judged by the stored rows and not only by the returned counts. Forced failures must
 * leave both unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ledger/coop_db.h"
#include "platform/files.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

// matched, unmatched, skipped duplicates
using Counts = std::array<int32_t, 3>;

// Statements without a header row follow this same column order by position: code, time, phone,
// name, account, amount.
constexpr const char* kHeader = "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n";

class PaybillTest : public testing::LedgerTest {
 protected:
  // Writes the statement to a file and imports it; the test fails when the import refuses.
  Counts Import(const std::string& statement) {
    const std::string file = dir_.path() + "imports/statement.csv";
    CreateParentFolders(file);
    WriteWholeFile(file, statement);
    // Starting at -1 tells a count that the import never set from a real zero.
    Counts counts{-1, -1, -1};
    std::string error;
    // EXPECT_TRUE is used because the fatal ASSERT macros cannot appear in a function that returns
    // a value. After a refusal the caller therefore still gets the counts and its own comparison
    // runs too.
    EXPECT_TRUE(db_.ImportPaybillCsv(file, counts[0], counts[1], counts[2], error)) << error;
    return counts;
  }

  // Fixture rows written straight into the file. Tests write them before anything reads the
  // running totals, then call StartTotals() so that the totals begin from them.
  void Exec(const std::string& sql) {
    TCoopDB::WriteTransaction txn(db_);
    db_.Prepare(sql).Exec();
    txn.Commit();
  }
  // Sets the balance on the farmer row alone, without an advance voucher behind it, so a case can
  // start from whatever open amount it needs. Like Exec, it belongs before StartTotals().
  void SetOpenAdvances(const std::string& farmer_no, double amount) {
    TCoopDB::WriteTransaction txn(db_);
    db_.Prepare("UPDATE farmers SET open_advances_kes = :a WHERE farmer_no = :fn;")
        .Bind(":a", amount)
        .Bind(":fn", farmer_no)
        .Exec();
    txn.Commit();
  }
  // The returned totals are dropped on purpose; the read itself is what makes the running totals
  // begin. Rows written directly after this call would not be counted in them.
  void StartTotals() { db_.LoadTotals(); }

  double Shares(const std::string& farmer_no) {
    return QueryReal("SELECT shares_kes AS v FROM farmers WHERE farmer_no = '" + farmer_no + "';");
  }
  double OpenAdvances(const std::string& farmer_no) {
    return QueryReal("SELECT open_advances_kes AS v FROM farmers WHERE farmer_no = '" + farmer_no +
                     "';");
  }
  // The stored receipt as "ref|phone|name|account|amount|time|status".
  std::string Receipt(const std::string& ref_code) {
    // In SQL, joining text with NULL gives NULL, so a single NULL column would lose the whole
    // line. Formatting the amount with two decimals keeps 2500 and 2500.00 from looking different.
    return QueryText(
        "SELECT ref_code || '|' || sender_phone || '|' || sender_name || '|' || acct_hint || '|'"
        " || printf('%.2f', amount_kes) || '|' || tx_time || '|' || status AS v"
        " FROM mpesa_unmatched WHERE ref_code = '" +
        ref_code + "';");
  }
  // Every stored receipt in that form, ordered by code, one a line.
  std::string AllReceipts() {
    // With no rows group_concat gives NULL, which COALESCE turns into an empty string. The inner
    // query sorts by code, so expected texts must list receipts in code order and not in statement
    // order.
    return QueryText(
        "SELECT COALESCE(group_concat(r, char(10)), '') AS v FROM (SELECT ref_code || '|' ||"
        " sender_phone || '|' || sender_name || '|' || acct_hint || '|' ||"
        " printf('%.2f', amount_kes) || '|' || tx_time || '|' || status AS r"
        " FROM mpesa_unmatched ORDER BY ref_code);");
  }
  // Gives the row id that AssignUnmatchedPayment takes, since ids are handed out by the database
  // and tests know receipts by code.
  int32_t ReceiptId(const std::string& ref_code) {
    return static_cast<int32_t>(
        QueryInt("SELECT id AS v FROM mpesa_unmatched WHERE ref_code = '" + ref_code + "';"));
  }
  int64_t ReceiptCount() { return QueryInt("SELECT COUNT(*) AS v FROM mpesa_unmatched;"); }
};

TEST_F(PaybillTest, TheTemplateImportsAsAnEmptyStatement) {
  const std::string file = dir_.path() + "exports/zarvocoop_paybill_template.csv";
  EXPECT_TRUE(TCoopDB::WritePaybillTemplate(file));
  // The template opens with a UTF-8 byte order mark and ends its line with CR LF. Importing it
  // below shows that the reader accepts both and treats a header alone as success with zero
  // counts.
  EXPECT_EQ(ReadWholeFile(file),
            "\xEF\xBB\xBF"
            "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n");
  Counts counts{-1, -1, -1};
  std::string error;
  EXPECT_TRUE(db_.ImportPaybillCsv(file, counts[0], counts[1], counts[2], error));
  EXPECT_EQ(counts, (Counts{0, 0, 0}));
  EXPECT_EQ(error, "");
}

TEST_F(PaybillTest, AMissingFileIsRefused) {
  Counts counts{-1, -1, -1};
  std::string error;
  EXPECT_FALSE(db_.ImportPaybillCsv(dir_.path() + "nothing.csv", counts[0], counts[1], counts[2],
                                    error));
  EXPECT_EQ(error, "Selected CSV file does not exist.");
  // A refusal also resets the counts, so a caller that displays them does not show the -1 values
  // or those of an earlier import.
  EXPECT_EQ(counts, (Counts{0, 0, 0}));
}

TEST_F(PaybillTest, WritingTheTemplateWhereNoFileCanBeRaises) {
  const std::string blocker = dir_.path() + "blocker";
  WriteWholeFile(blocker, "x");  // a file where the folder should be
  EXPECT_THROW(TCoopDB::WritePaybillTemplate(blocker + "/template.csv"), std::exception);
}

// How the reader takes a statement apart: which lines count and what amount they carry.
struct LineCase {
  const char* name;
  std::string statement;
  int32_t matched;
  double shares_after;  // F0104 starts with none
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PaybillLineTest : public PaybillTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PaybillLineTest, ReadsTheStatement) {
  AddFarmer("F0104");
  StartTotals();
  // Lines without a usable amount or code appear in none of the three counts, so only the matched
  // count varies between the cases.
  EXPECT_EQ(Import(GetParam().statement), (Counts{GetParam().matched, 0, 0}));
  // The balance shows which lines were applied as well as how many, because the cases give their
  // lines amounts whose sum tells them apart.
  EXPECT_EQ(Shares("F0104"), GetParam().shares_after);
  ExpectTotalsMatchTables();
}

// A first line whose code looks like a header is skipped: REF1 is lost at the top, while REF3
// further down counts, giving 50 + 7 = 57. A header further down falls out because its amount is
// no number. An unquoted 1,500.00 splits at the comma and is read as 1. An unclosed quote ends
// with its line, so 77 + 1 = 78. Amounts of 0.009 are skipped, but 0.0095 becomes one cent, which
// with 10.004 makes 10.01.
INSTANTIATE_TEST_SUITE_P(
    Statements, PaybillLineTest,
    ::testing::Values(
        LineCase{"HeaderThenReceipt", std::string(kHeader) + "QA1,t,p,n,F0104,100\n", 1, 100},
        LineCase{"NoHeader", "QA1,t,p,n,F0104,100\nQA2,t,p,n,F0104,50\n", 2, 150},
        LineCase{"HeaderTestOnlyOnLineZero",
                 "REF1,t,p,n,F0104,100\nQA2,t,p,n,F0104,50\nREF3,t,p,n,F0104,7\n", 2, 57},
        LineCase{"LineZeroIsTheFirstLineEvenWhenEmpty", "\nREF1,t,p,n,F0104,100\n", 1, 100},
        LineCase{"ReceiptNamedLikeAHeaderOnLineZero", "XRECEIPTX,t,p,n,F0104,100\n", 0, 0},
        LineCase{"HeaderLaterSkippedForItsAmount", "QA1,t,p,n,F0104,50\n" + std::string(kHeader),
                 1, 50},
        LineCase{"FiveFieldsHaveNoAmount", "QA1,t,p,n,F0104\nQA2,t,p,n,F0104,5\n", 1, 5},
        LineCase{"QuotedAmountKeepsItsComma", "QA1,t,p,n,F0104,\"1,500.00\"\n", 1, 1500},
        LineCase{"UnquotedCommaSplitsTheAmount", "QA1,t,p,n,F0104,1,500.00\n", 1, 1},
        LineCase{"BlanksAroundFieldsAndBlankLines",
                 "\n   \r\n QA1 , t , p , n , f0104 ,  \"25.50\" \n\t\n", 1, 25.5},
        LineCase{"CrAndLfAndCrLfLineEnds",
                 "QA1,t,p,n,F0104,10\rQA2,t,p,n,F0104,20\nQA3,t,p,n,F0104,30\r\n"
                 "QA4,t,p,n,F0104,40",
                 4, 100},
        LineCase{"TextAfterAClosingQuoteIsKept", "QA1,t,p,n,F0104,\"12\"3\n", 1, 123},
        LineCase{"AnUnclosedQuoteRunsToTheLineEnd", "QA1,t,p,n,F0104,\"77\nQA2,t,p,n,F0104,1\n",
                 2, 78},
        LineCase{"AmountsThatAreNoPositiveNumber",
                 "QA1,t,p,n,F0104,abc\nQA2,t,p,n,F0104,0.009\nQA3,t,p,n,F0104,-5\n"
                 "QA4,t,p,n,F0104,nan\nQA5,t,p,n,F0104,inf\nQA6,t,p,n,F0104,1e13\n"
                 "QA7,t,p,n,F0104,12abc\nQA8,t,p,n,F0104,\nQA9,t,p,n,F0104,0.01\n",
                 1, 0.01},
        LineCase{"AmountsRoundToTheCent", "QA1,t,p,n,F0104,+10.004\nQA2,t,p,n,F0104,0.0095\n", 2,
                 10.01},
        LineCase{"EmptyReceiptCode", " ,t,p,n,F0104,100\nQA2,t,p,n,F0104,5\n", 1, 5}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(PaybillTest, AByteOrderMarkIsNotPartOfTheFirstField) {
  AddFarmer("F0104");
  // Left in place, the mark would stand before the quote and become part of the code. Looking the
  // receipt up as plain QA1 on the next line proves that it was removed.
  EXPECT_EQ(Import("\xEF\xBB\xBF\"QA1\",t,p,n,F0104,100\r\n"), (Counts{1, 0, 0}));
  EXPECT_EQ(ReceiptId("QA1"), 1);
  // This header carries a valid account and amount, so only its first field can mark it as a
  // header. If the byte order mark hid that word, 100 more would be paid and the shares would
  // reach 205.
  EXPECT_EQ(Import("\xEF\xBB\xBFReceiptNo,t,p,n,F0104,100\r\nQA2,t,p,n,F0104,5\r\n"),
            (Counts{1, 0, 0}));
  EXPECT_EQ(Shares("F0104"), 105);
}

// Statements as the paybill portal and other tools export them, each with rows that are not
// money received. F0101 and F0102 are farmers; each case lists every receipt it stores.
struct LayoutCase {
  const char* name;
  std::string statement;
  Counts counts;
  const char* receipts;  // "ref|phone|name|account|amount|time|status" lines, ordered by ref
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PaybillLayoutTest : public PaybillTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PaybillLayoutTest, ReadsOnlyMoneyReceived) {
  AddFarmer("F0101");
  AddFarmer("F0102");
  StartTotals();
  EXPECT_EQ(Import(GetParam().statement), GetParam().counts);
  // Comparing the whole table catches a charge, a failed payment or a totals row that was stored
  // as a receipt, even if the counts happened to agree.
  EXPECT_EQ(AllReceipts(), GetParam().receipts);
  ExpectTotalsMatchTables();
}

// These lines precede the column header in a portal export, so the reader has to search for the
// header and cannot expect it on the first line. One case below puts it on line twenty.
const std::string kPortalPreamble =
    "Account Holder:,Kiambaa Dairy Farmers Co-operative\r\n"
    "Short Code:,600987\r\n"
    "Time Period:,From 01-03-2026 To 31-03-2026\r\n"
    "\r\n";
const std::string kPortalHeader =
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
    "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.\r\n";
// The first three rows are not money received: a charge, a payment out and a failed receipt. The
// last two are. AFileWithoutOneReceiptIsRefusedAndChangesNothing cuts this text at UC3K2AB9XY to
// keep only the first three, so an accepted row must not be added before that code.
const std::string kPortalRows =
    "UC3K7ZT6QP,2026-03-04 16:20:11,2026-03-04 16:20:11,Business Pay Bill Charge,Completed,,"
    "-33.00,\"12,467.00\",true,Pay Bill Charge,,UC3K7ZT6QN,\r\n"
    "UC3K7ZT6QN,2026-03-04 16:20:10,2026-03-04 16:20:10,Business Payment to 2547****005 - NANDU"
    " CELIK,Completed,,\"-4,000.00\",\"12,500.00\",true,Business Payment,2547****005 - NANDU"
    " CELIK,,\r\n"
    "UC3K4LM2HD,2026-03-03 09:12:40,2026-03-03 09:12:40,Pay Bill Online from 2547****912 - ZAWADI"
    " OTIENO Acc. F0102,Failed,\"1,500.00\",,\"16,500.00\",true,Pay Bill Online,2547****912 -"
    " ZAWADI OTIENO,,F0102\r\n"
    "UC3K2AB9XY,2026-03-02 08:01:05,2026-03-02 08:01:05,Pay Bill Online from 2547****005 - NANDU"
    " CELIK Acc. F0101-ADV,Completed,\"1,250.00\",,\"16,500.00\",true,Pay Bill Online,"
    "2547****005 - NANDU CELIK,,f0101-adv\r\n"
    "UC3K1QW3ER,2026-03-01 07:45:00,2026-03-01 07:45:00,Pay Bill from 254711222333 - AMANI"
    " KIPRONO Acc. NOBODY,Completed,\"15,250.00\",,\"15,250.00\",true,Pay Bill,254711222333 -"
    " AMANI KIPRONO,,\r\n";
// UC3K1QW3ER has an empty A/C No., so NOBODY is taken from the end of Details. The full number
// gains its +254 form, while the masked one cannot be completed and is kept as it stands.
constexpr const char* kPortalReceipts =
    "UC3K1QW3ER|+254711222333|AMANI KIPRONO|NOBODY|15250.00|2026-03-01 07:45:00|OPEN\n"
    "UC3K2AB9XY|2547****005|NANDU CELIK|F0101-ADV|1250.00|2026-03-02 08:01:05|MATCHED";

// Two receipts are expected from the five portal rows, one for F0101 and one left open. In the
// confirmation log the sender is joined from three name columns and an empty one adds no extra
// blank, so NANDU, nothing and CELIK become NANDU CELIK. Times are stored as the statement writes
// them, whatever their format.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PaybillLayoutTest,
    ::testing::Values(
        // A failed receipt is no money; the account comes from A/C No. (or, left empty, from
        // the end of Details), never from the status.
        LayoutCase{"PortalExport", kPortalPreamble + kPortalHeader + kPortalRows, {1, 1, 0},
                   kPortalReceipts},
        LayoutCase{"PortalHeaderOnTheTwentiethLine",
                   [] {
                     std::string preamble;
                     for (int i = 0; i < 19; ++i) preamble += "Note:," + std::to_string(i) + "\n";
                     return preamble + kPortalHeader + kPortalRows;
                   }(),
                   {1, 1, 0}, kPortalReceipts},
        // Payments out and charges sit in Withdrawn; the account is at the end of Details.
        LayoutCase{"StatementToolExport",
                   "\xEF\xBB\xBFReceipt No,Completion Time,Details,Transaction Status,Paid In,"
                   "Withdrawn,Balance\n"
                   "UD1A2B3C4D,2026-04-02 10:00:00,Pay Bill from 2547****005 - NANDU CELIK Acc."
                   " F0101,Completed,\"2,000.00\",,\"9,967.00\"\n"
                   "UD1A2B3C4E,2026-04-02 10:05:00,Business Payment to 254700111222 - JUMA"
                   " TRADERS,Completed,,\"4,000.00\",\"5,967.00\"\n"
                   "UD1A2B3C4F,2026-04-02 10:05:00,Pay Bill Charge,Completed,,33.00,\"5,934.00\"\n"
                   "UD1A2B3C4G,2026-04-01 09:00:00,Pay Bill from 0722 333 444 - MERCY WANJIRU Acc."
                   " f0102-store,Completed,500.00,,\"8,000.00\"\n"
                   "UD1A2B3C4H,2026-04-01 08:00:00,Pay Bill from 254722333444,Reversed,90.00,,"
                   "\"7,500.00\"\n",
                   {2, 0, 0},
                   "UD1A2B3C4D|2547****005|NANDU CELIK|F0101|2000.00|2026-04-02 10:00:00|MATCHED\n"
                   "UD1A2B3C4G|+254722333444|MERCY WANJIRU|F0102-STORE|500.00|2026-04-01 09:00:00|"
                   "MATCHED"},
        // Columns are found by name: Withdrawn before Paid In, the account in the last column.
        LayoutCase{"OlderPortalExport",
                   "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,"
                   "Withdrawn,Paid In,Balance,Balance Confirmed,Other Party Info,Account No.\n"
                   "UB9X8Y7Z6V,2025-11-30 18:40:00,2025-11-30 18:40:00,Business Settlement,"
                   "Completed,\"3,000.00\",,0.00,true,,\n"
                   "UB9X8Y7Z6W,2025-11-30 18:30:00,2025-11-30 18:30:00,Pay Bill from 254733444555"
                   " - PETER MWANGI,Completed,,\"3,000.00\",\"3,000.00\",true,254733444555 - PETER"
                   " MWANGI,F0101\n",
                   {1, 0, 0},
                   "UB9X8Y7Z6W|+254733444555|PETER MWANGI|F0101|3000.00|2025-11-30 18:30:00|"
                   "MATCHED"},
        // A spreadsheet adds totals rows; they pay nobody. A receipt code that merely begins
        // with the word is still a receipt.
        LayoutCase{"TemplateWithTotalsRows",
                   std::string(kHeader) +
                       "UA1,2026-05-01 08:00,0712000111,Faith Njoki,F0101,\"1,070.50\"\n"
                       "UA2,2026-05-01 08:10,0712000222,Brian Ouma,,500.00\n"
                       "TOTAL7QX2M,2026-05-01 08:20,0712000333,Lucy Awino,X1,25.00\n"
                       "Total,,,,2 receipts,\"1,570.50\"\n"
                       "Grand Total:,,,,,1595.50\n"
                       "Sum,,,,,1570.50\n"
                       ",,,,,\n",
                   {1, 2, 0},
                   "TOTAL7QX2M|+254712000333|Lucy Awino|X1|25.00|2026-05-01 08:20|OPEN\n"
                   "UA1|+254712000111|Faith Njoki|F0101|1070.50|2026-05-01 08:00|MATCHED\n"
                   "UA2|+254712000222|Brian Ouma||500.00|2026-05-01 08:10|OPEN"},
        LayoutCase{"ConfirmationLog",
                   "TransactionType,TransID,TransTime,TransAmount,BusinessShortCode,BillRefNumber,"
                   "InvoiceNumber,OrgAccountBalance,ThirdPartyTransID,MSISDN,FirstName,MiddleName,"
                   "LastName\n"
                   "Pay Bill,UE5F6G7H8J,20260601093015,750.00,600987,f0101,,\"10,750.00\",,"
                   "254712000333,GRACE,W,ACHIENG\n"
                   "Pay Bill,UE5F6G7H8K,20260601100000,120,600987,X99,,\"10,870.00\",,2547****005,"
                   "NANDU,,CELIK\n",
                   {1, 1, 0},
                   "UE5F6G7H8J|+254712000333|GRACE W ACHIENG|F0101|750.00|20260601093015|MATCHED\n"
                   "UE5F6G7H8K|2547****005|NANDU CELIK|X99|120.00|20260601100000|OPEN"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(PaybillTest, AFileWithoutOneReceiptIsRefusedAndChangesNothing) {
  AddFarmer("F0101");
  StartTotals();
  const char* message =
      "No paybill receipts could be read from this file. Export the statement as CSV from the "
      "paybill portal, or use the template.";
  // Each statement lacks a receipt for its own reason: portal rows without money received, columns
  // that name no receipt code, a line too short to hold an amount, and a totals row alone.
  const std::string statements[] = {
      kPortalPreamble + kPortalHeader + kPortalRows.substr(0, kPortalRows.find("UC3K2AB9XY")),
      "Date,Description,Amount\n2026-03-01,Deposit from member,100\n",
      "QA1,t,p,n,F0101\n",
      std::string(kHeader) + "Total,,,,,\"1,570.50\"\n",
  };
  const std::string file = dir_.path() + "statement.csv";
  for (const std::string& statement : statements) {
    WriteWholeFile(file, statement);
    Counts counts{-1, -1, -1};
    std::string error;
    EXPECT_FALSE(db_.ImportPaybillCsv(file, counts[0], counts[1], counts[2], error)) << statement;
    EXPECT_EQ(error, message);
    EXPECT_EQ(counts, (Counts{0, 0, 0}));
  }
  // Checked once after the loop, so a row left behind by one of the four refused files would be
  // seen here.
  EXPECT_EQ(ReceiptCount(), 0);
  EXPECT_EQ(Shares("F0101"), 0);
  ExpectTotalsMatchTables();

  // A header with nothing after it is an empty statement, whatever its layout.
  EXPECT_EQ(Import(kPortalPreamble + kPortalHeader + "\r\n,,,\r\n"), (Counts{0, 0, 0}));
}

TEST_F(PaybillTest, EveryReceiptIsKeptWithItsStatementValues) {
  AddFarmer("F0104");
  StartTotals();
  // QB1 covers the clean-up of a stored receipt: the code and account become upper case, outer
  // blanks go, doubled quotes become single ones, and 2,500.004 is rounded to 2500.00. The other
  // three name no existing farmer and stay open with the account text they came with, even when it
  // is empty or only dashes.
  EXPECT_EQ(Import(std::string(kHeader) +
                   "qb1, 2026-03-01 08:15:00 ,0712 345 678, \"Wanjiku, \"\"Mama\"\" Njeri\" ,"
                   "f0104 ,\"2,500.004\"\n"
                   "QB2,2026-03-01 09:00:00,254722000111,Otieno,f9999-adv,300\n"
                   "QB3,2026-03-01 09:30:00, +44 20 7946 0000 ,Anon,,45.5\n"
                   "QB4,2026-03-01 09:45:00,0733000000,Kip,--- ,12\n"),
            (Counts{1, 3, 0}));
  EXPECT_EQ(Receipt("QB1"),
            "QB1|+254712345678|Wanjiku, \"Mama\" Njeri|F0104|2500.00|2026-03-01 08:15:00|MATCHED");
  EXPECT_EQ(Receipt("QB2"), "QB2|+254722000111|Otieno|F9999-ADV|300.00|2026-03-01 09:00:00|OPEN");
  EXPECT_EQ(Receipt("QB3"), "QB3|+44 20 7946 0000|Anon||45.50|2026-03-01 09:30:00|OPEN");
  EXPECT_EQ(Receipt("QB4"), "QB4|+254733000000|Kip|---|12.00|2026-03-01 09:45:00|OPEN");
  EXPECT_EQ(Shares("F0104"), 2500);
  EXPECT_EQ(db_.LoadTotals().unmatchedMpesaCount, 3);
  ExpectTotalsMatchTables();
}

TEST_F(PaybillTest, KnownReceiptsAreSkippedAsDuplicates) {
  const int32_t farmer = AddFarmer("F0104");
  const std::string id = std::to_string(farmer);
  // An advance and a payout already carry two of the statement's codes, written in the other
  // letter case. This shows that codes are looked up in those tables as well as among the
  // receipts, without regard to case.
  Exec("INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary, ref_code,"
       " amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at) VALUES"
       " ('ADV-2026-0001', " + id + ", 'CASH', '', 'mp-adv-7', 10, 10, 0, '');");
  Exec("INSERT INTO farmer_payouts (voucher_no, farmer_id, payment_mode, ref_code,"
       " gross_accrued_kes, advances_recovered_kes, share_retained_kes, net_paid_kes,"
       " shares_after_kes, open_advances_after_kes, notes, created_at) VALUES"
       " ('PAY-2026-0001', " + id + ", 'MPESA', 'FOSA-9', 0, 0, 0, 0, 0, 0, '', '');");
  // Brings the farmer's balance into line with the advance of 10 inserted above, which was written
  // without touching the farmer row.
  SetOpenAdvances("F0104", 10);
  StartTotals();
  const std::string statement =
      "QC1,t,p,n,F0104,100\nqc1,t,p,n,F0104,100\nMP-ADV-7,t,p,n,F0104,100\n"
      "fosa-9,t,p,n,F0104,100\nQC2,t,p,n,NOBODY,40\n";
  // QC1 is paid and QC2 stays open. The three duplicates are qc1, which repeats a line of the same
  // file, and the two codes known from the advance and the payout.
  EXPECT_EQ(Import(statement), (Counts{1, 1, 3}));
  // Importing the same file again pays nothing: the open QC2 now counts as known too, so all five
  // lines are duplicates and the shares stay at 100.
  EXPECT_EQ(Import(statement), (Counts{0, 0, 5}));
  EXPECT_EQ(Shares("F0104"), 100);
  EXPECT_EQ(ReceiptCount(), 2);
  ExpectTotalsMatchTables();
}

// Which balance a matched payment goes to, decided by the account reference.
struct BucketCase {
  const char* name;
  const char* account;
  double open_before;
  // Kept as text because it goes into the statement unchanged, which lets a case choose 300.10
  // over 300.1.
  const char* amount;
  double open_after;
  double shares_after;  // F0104 starts with 1,000.00 of shares
};
void PrintTo(const BucketCase& c, std::ostream* os) { *os << c.name; }

class PaybillBucketTest : public PaybillTest, public ::testing::WithParamInterface<BucketCase> {};

TEST_P(PaybillBucketTest, AppliesThePayment) {
  const BucketCase& c = GetParam();
  AddFarmer("F0104", "Route 1", 1000);
  SetOpenAdvances("F0104", c.open_before);
  StartTotals();
  // The account is written without quotes, so a case must not put a comma in it.
  EXPECT_EQ(Import(std::string("QE1,t,p,n,") + c.account + "," + c.amount + "\n"),
            (Counts{1, 0, 0}));
  EXPECT_EQ(OpenAdvances("F0104"), c.open_after);
  EXPECT_EQ(Shares("F0104"), c.shares_after);
  EXPECT_EQ(QueryText("SELECT status AS v FROM mpesa_unmatched;"), "MATCHED");
  ExpectTotalsMatchTables();
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, PaybillBucketTest,
    ::testing::Values(
        BucketCase{"PlainNumberBuysShares", "F0104", 300, "500", 300, 1500},
        BucketCase{"AdvOverpaymentBecomesShares", "f0104-adv", 300, "500", 0, 1200},
        BucketCase{"StoreIsLikeAdv", "F0104-STORE", 300, "500", 0, 1200},
        BucketCase{"AdvPartRepayment", "F0104-ADV", 1000, "250.55", 749.45, 1000},
        BucketCase{"AdvExactRepayment", "F0104-ADV", 300.1, "300.10", 0, 1000},
        BucketCase{"AdvWithNothingOpen", "F0104-ADV", 0, "500", 0, 1500},
        BucketCase{"AdvanceSuffixBuysShares", "F0104-ADVANCE", 300, "500", 300, 1500},
        BucketCase{"OtherSuffixBuysShares", "F0104-SHARES", 300, "500", 300, 1500},
        BucketCase{"NumberWithBlanksAndSlash", "F 01/04", 300, "500", 300, 1500},
        BucketCase{"SuffixTrimmed", " f 01/04 - adv ", 300, "500", 0, 1200}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return std::string(info.param.name); });

TEST_F(PaybillTest, APaymentThatWouldLeaveTheLedgerRangeIsLeftOut) {
  AddFarmer("F0104", "Route 1", 999999999999.5);
  StartTotals();
  // QF1 would bring the balance to 1,000,000,000,000.5, so it is neither applied, stored nor
  // counted, and the import goes on. QF2 lands exactly on the limit, which is still allowed.
  EXPECT_EQ(Import("QF1,t,p,n,F0104,1\nQF2,t,p,n,F0104,0.50\n"), (Counts{1, 0, 0}));
  EXPECT_EQ(Shares("F0104"), kMaxLedgerMagnitude);
  EXPECT_EQ(ReceiptCount(), 1);
  ExpectTotalsMatchTables();
}

TEST_F(PaybillTest, AFailureInsideTheImportLeavesEveryLineUnapplied) {
  AddFarmer("F0104");
  // The open receipts before the failing balance update are undone with it.
  InjectFailure("UPDATE", "farmers");
  int32_t matched = 0, unmatched = 0, dupes = 0;
  std::string error;
  const std::string file = dir_.path() + "statement.csv";
  // The matching line comes last so that two open receipts are already written when the balance
  // update fails. With QG3 first there would be nothing to undo.
  WriteWholeFile(file, "QG1,t,p,n,NOBODY,10\nQG2,t,p,n,,20\nQG3,t,p,n,F0104,30\n");
  EXPECT_THROW(db_.ImportPaybillCsv(file, matched, unmatched, dupes, error), SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(ReceiptCount(), 0);

  // A balance update whose receipt cannot be stored is undone too.
  InjectFailure("INSERT", "mpesa_unmatched");
  WriteWholeFile(file, "QG3,t,p,n,F0104,30\n");
  EXPECT_THROW(db_.ImportPaybillCsv(file, matched, unmatched, dupes, error), SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(Shares("F0104"), 0);
  EXPECT_EQ(ReceiptCount(), 0);

  StartTotals();
  // QG1 and QG3 are accepted as new, which shows that the failed imports left no trace of their
  // codes. Otherwise they would be skipped as duplicates and the money would never be credited.
  EXPECT_EQ(Import("QG1,t,p,n,NOBODY,10\nQG3,t,p,n,F0104,30\n"), (Counts{1, 1, 0}));
  ExpectTotalsMatchTables();
}

// Assigning an open receipt of 1,000.00 by hand.
struct AssignCase {
  const char* name;
  const char* bucket;
  double open_before;
  double open_after;
  double shares_after;
  const char* info;
};
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class PaybillAssignTest : public PaybillTest, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(PaybillAssignTest, AppliesTheReceipt) {
  const AssignCase& c = GetParam();
  const int32_t farmer = AddFarmer("F0104");
  SetOpenAdvances("F0104", c.open_before);
  StartTotals();
  // No farmer has this number, so the receipt stays open and can be assigned by hand.
  Import("QH1,t,p,n,UNKNOWN,\"1,000.00\"\n");
  // The old text in error checks that a successful assignment clears it.
  std::string info, error = "stale";
  EXPECT_TRUE(db_.AssignUnmatchedPayment(ReceiptId("QH1"), farmer, c.bucket, info, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(info, c.info);
  EXPECT_EQ(OpenAdvances("F0104"), c.open_after);
  EXPECT_EQ(Shares("F0104"), c.shares_after);
  EXPECT_EQ(QueryText("SELECT status AS v FROM mpesa_unmatched;"), "MATCHED");
  EXPECT_EQ(db_.LoadTotals().unmatchedMpesaCount, 0);
  ExpectTotalsMatchTables();
}

// An advance takes what is open and the remainder buys shares: 1,000 against 400 gives 600 of
// shares, though the message names only the cleared 400. Against 1,500 it leaves 500 open. The
// bucket is trimmed and its letter case ignored, but ADV means shares here, unlike the ADV suffix
// of an account reference.
INSTANTIATE_TEST_SUITE_P(
    Buckets, PaybillAssignTest,
    ::testing::Values(
        AssignCase{"AdvanceClearsThenShares", "advance", 400, 0, 600,
                   "QH1 -> F0104 (Cleared KES 400.00 Advance)"},
        AssignCase{"AdvanceLargerThanTheReceipt", " ADVANCE ", 1500, 500, 0,
                   "QH1 -> F0104 (Cleared KES 1,000.00 Advance)"},
        AssignCase{"AdvanceWithNothingOpen", "ADVANCE", 0, 0, 1000,
                   "QH1 -> F0104 (+KES 1,000.00 Share Capital)"},
        AssignCase{"Shares", "SHARES", 400, 400, 1000,
                   "QH1 -> F0104 (+KES 1,000.00 Share Capital)"},
        AssignCase{"AdvIsNotABucketHere", "ADV", 400, 400, 1000,
                   "QH1 -> F0104 (+KES 1,000.00 Share Capital)"}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.name); });

TEST_F(PaybillTest, AssignmentRefusalsChangeNothing) {
  const int32_t farmer = AddFarmer("F0104");
  // This farmer stands half a shilling below the ledger limit, so adding the receipt of 1,000 has
  // to be refused.
  const int32_t rich = AddFarmer("F0200", "Route 1", 999999999999.5);
  StartTotals();
  Import("QI1,t,p,n,UNKNOWN,1000\nQI2,t,p,n,F0104,5\n");
  const int32_t open_id = ReceiptId("QI1"), matched_id = ReceiptId("QI2");
  // The table below keeps pointers into these two strings, so they must stay unchanged and in
  // scope for as long as it is used.
  const std::string not_found = "Unmatched M-Pesa record was not found or is already matched.";
  const std::string no_farmer = "Selected farmer was not found.";
  struct Refusal {
    int32_t row;
    int32_t farmer;
    const char* message;
  };
  // The row with both a matched receipt and an unknown farmer fixes the order of the checks: the
  // receipt is reported first.
  const Refusal refusals[] = {
      {999, farmer, not_found.c_str()},      {matched_id, farmer, not_found.c_str()},
      {matched_id, 999, not_found.c_str()},  {open_id, 999, no_farmer.c_str()},
      {open_id, rich, kNumberOutOfRange},
  };
  for (const Refusal& r : refusals) {
    std::string info = "stale", error;
    EXPECT_FALSE(db_.AssignUnmatchedPayment(r.row, r.farmer, "SHARES", info, error));
    EXPECT_EQ(error, r.message) << r.row << " " << r.farmer;
    // A refusal clears the old text in info, so a caller cannot show the success message of an
    // earlier assignment.
    EXPECT_EQ(info, "");
  }
  EXPECT_EQ(Shares("F0104"), 5);
  EXPECT_EQ(Shares("F0200"), 999999999999.5);
  EXPECT_EQ(db_.LoadTotals().unmatchedMpesaCount, 1);

  std::string info, error;
  EXPECT_TRUE(db_.AssignUnmatchedPayment(open_id, farmer, "SHARES", info, error));
  // Repeating the same assignment must fail, or the receipt would be credited twice. The shares
  // end at 5 + 1,000 = 1,005 and not at 2,005.
  EXPECT_FALSE(db_.AssignUnmatchedPayment(open_id, farmer, "SHARES", info, error));
  EXPECT_EQ(error, not_found);
  EXPECT_EQ(Shares("F0104"), 1005);
  ExpectTotalsMatchTables();
}

TEST_F(PaybillTest, AFailedAssignmentLeavesTheBalanceAndTheReceipt) {
  const int32_t farmer = AddFarmer("F0104");
  Import("QJ1,t,p,n,UNKNOWN,1000\n");
  // Assigning writes both the farmer's balance and the receipt's status. Failing the status update
  // shows that the two succeed or fail together: a balance kept without it would leave the receipt
  // open to be paid again.
  InjectFailure("UPDATE", "mpesa_unmatched");
  std::string info, error;
  EXPECT_THROW(db_.AssignUnmatchedPayment(ReceiptId("QJ1"), farmer, "SHARES", info, error),
               SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(Shares("F0104"), 0);
  EXPECT_EQ(QueryText("SELECT status AS v FROM mpesa_unmatched;"), "OPEN");
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
