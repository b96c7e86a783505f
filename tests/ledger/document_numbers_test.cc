/*
 * Checks how the ledger proposes document numbers and how it finds a payment reference that is
 * already in use. The fixture writes rows straight into the tables with SQL, going round the
 * posting operations that keep the number count. A test that needs such rows counted therefore
 * opens a second TCoopDB on the same path and asks that one. The reference tests query the
 * fixture's own connection, since those lookups read the tables.
 */
#include <gtest/gtest.h>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

class DocumentNumbersTest : public LedgerTest {
 protected:
  // Only the ticket number and the farmer matter here; the other columns hold filler, and the
  // farmer's balances are not updated to match.
  void InsertTicket(const std::string& ticket_no) {
    TCoopDB::WriteTransaction txn(db_);
    db_.Prepare(
           "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
           " quality_grade, quality_metric, gross_weight, tare_weight, net_qty,"
           " rate_per_unit_kes, gross_value_kes, levy_kes, net_credited_kes,"
           " cumulative_qty_after, accrued_after_kes, notes, created_at)"
           " VALUES (:t, :f, '', '', '', '', 1, 0, 1, 1, 1, 0, 1, 1, 1, '', '');")
        .Bind(":t", ticket_no)
        .Bind(":f", farmer_)
        .Exec();
    txn.Commit();
  }
  // The voucher is ignored for mpesa_unmatched, whose insert has no such column. A table name
  // other than the first two falls through to farmer_payouts.
  void InsertReference(const std::string& table, const std::string& voucher,
                       const std::string& ref) {
    TCoopDB::WriteTransaction txn(db_);
    if (table == "mpesa_unmatched") {
      db_.Prepare(
             "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint,"
             " amount_kes, tx_time) VALUES (:r, '', '', '', 1, '');")
          .Bind(":r", ref)
          .Exec();
    } else if (table == "input_advances") {
      db_.Prepare(
             "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary,"
             " ref_code, amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at)"
             " VALUES (:v, :f, '', '', :r, 1, 1, 1, '');")
          .Bind(":v", voucher)
          .Bind(":f", farmer_)
          .Bind(":r", ref)
          .Exec();
    } else {
      db_.Prepare(
             "INSERT INTO farmer_payouts (voucher_no, farmer_id, payment_mode, ref_code,"
             " gross_accrued_kes, advances_recovered_kes, share_retained_kes, net_paid_kes,"
             " shares_after_kes, open_advances_after_kes, notes, created_at)"
             " VALUES (:v, :f, '', :r, 1, 0, 0, 1, 0, 0, '', '');")
          .Bind(":v", voucher)
          .Bind(":f", farmer_)
          .Bind(":r", ref)
          .Exec();
    }
    txn.Commit();
  }

  // The member initialiser runs after the base fixture is built, so each test starts with this
  // farmer already registered for the rows to point at.
  int32_t farmer_ = AddFarmer("F1");
  const std::string year_ = LocalYear();
};

TEST_F(DocumentNumbersTest, CountsRowsAndSkipsTakenNumbers) {
  EXPECT_EQ(db_.NextDocumentNo("WGH", "weigh_ins", "ticket_no"), "WGH-" + year_ + "-0001");
  for (const char* n : {"A", "B", "C"}) InsertTicket(n);
  // Rows written by this connection outside the ledger's operations are picked up on reopen;
  // the ledger's own operations keep the count themselves.
  TCoopDB reopened(path_);
  // The number comes from how many rows there are, not from their text: A, B and C make three, so
  // 0004 is next.
  EXPECT_EQ(reopened.NextDocumentNo("WGH", "weigh_ins", "ticket_no"), "WGH-" + year_ + "-0004");
  {
    TCoopDB other(path_);  // another connection takes the next number
    TCoopDB::WriteTransaction txn(other);
    // Renaming C leaves the row count at three, so counting alone would still offer 0004.
    // Expecting 0005 below shows that the proposal is also checked against the numbers present in
    // the table.
    other.Prepare("UPDATE weigh_ins SET ticket_no = :t WHERE ticket_no = 'C';")
        .Bind(":t", "WGH-" + year_ + "-0004")
        .Exec();
    txn.Commit();
  }
  EXPECT_EQ(reopened.NextDocumentNo("WGH", "weigh_ins", "ticket_no"), "WGH-" + year_ + "-0005");
  // Each table is counted for itself: tickets do not advance the payout numbers.
  EXPECT_EQ(reopened.NextDocumentNo("PAY", "farmer_payouts", "voucher_no"),
            "PAY-" + year_ + "-0001");
}

TEST_F(DocumentNumbersTest, NumbersGrowPastFourDigits) {
  {
    TCoopDB::WriteTransaction txn(db_);
    // The recursive query yields 1 to 12345, because the row 12344 still passes the test and adds
    // the last one. Each row gets its own voucher and reference.
    db_.Prepare(
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12345)"
           " INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary,"
           " ref_code, amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at)"
           " SELECT 'V' || i, :f, '', '', 'R' || i, 1, 1, 1, '' FROM n;")
        .Bind(":f", farmer_)
        .Exec();
    txn.Commit();
  }
  // The rows went in behind the count, so a fresh connection is needed to see them. Four digits
  // are a minimum width: 12345 rows give 12346, uncut.
  TCoopDB reopened(path_);
  EXPECT_EQ(reopened.NextDocumentNo("ADV", "input_advances", "voucher_no"),
            "ADV-" + year_ + "-12346");
}

TEST_F(DocumentNumbersTest, ReferenceGuardSearchesTheThreePlacesInOrder) {
  InsertReference("mpesa_unmatched", "", "qk7abc");
  InsertReference("input_advances", "ADV-1", "SHARED1");
  // This longer reference is a decoy: a search for SHARED1 must match the whole text and not a
  // prefix. The SHARED case below tests the same from the other side.
  InsertReference("mpesa_unmatched", "", "SHARED1x");
  InsertReference("farmer_payouts", "PAY-1", "Bank 7");
  // The same reference, but for letter case, now sits in two tables; the expected answer PAY-1
  // shows that payouts are searched before unmatched payments.
  InsertReference("mpesa_unmatched", "", "BANK 7");
  // Case is ignored but spaces count, so BANK7 is not BANK 7. An unmatched payment has no voucher,
  // so its location is built from the reference as stored, in lower case here.
  const struct {
    const char* ref;
    bool found;
    const char* location;
  } cases[] = {
      {"QK7ABC", true, "M-Pesa-qk7abc"}, {"SHARED1", true, "ADV-1"},
      {"BANK 7", true, "PAY-1"},         {"BANK7", false, ""},
      {"", false, ""},                   {"SHARED", false, ""},
  };
  for (const auto& c : cases) {
    // Starting from a stale text proves that a miss clears the location instead of leaving the
    // caller's old value.
    std::string location = "stale";
    EXPECT_EQ(db_.FindReferenceUse(c.ref, location), c.found) << c.ref;
    EXPECT_EQ(location, c.location) << c.ref;
  }
}

TEST_F(DocumentNumbersTest, ReferenceLookupsUseAnIndex) {
  for (const char* table : {"input_advances", "farmer_payouts", "mpesa_unmatched"}) {
    // SQLite can use an index for this condition only if the index is on UPPER(ref_code) itself;
    // one on the bare column would leave a full scan. Changing the expression in the lookup or in
    // the index alone would break the match.
    const std::string plan =
        db_.OpenQuery(std::string("EXPLAIN QUERY PLAN SELECT 1 FROM ") + table +
                      " WHERE UPPER(ref_code) = 'X';")
            .Text("detail");
    EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << table << ": " << plan;
  }
}

}  // namespace
}  // namespace zc
