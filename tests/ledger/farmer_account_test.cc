// A farmer walked through every kind of movement, one day each, and the account read back over
// the whole history and over a part of it: at every row the balances before it plus its change
// give the balances after it, the whole history starts from nothing, and the closing balances are
// the stored ones.
#include "ledger/farmer_account.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

class FarmerAccountTest : public LedgerTest {
 protected:
  // Dates the newest row of the table (the step just posted) on day `day` of January 2026.
  void Date(const char* table, int day) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-%02d 08:00:00", day);
    db_.Prepare((std::string("UPDATE ") + table + " SET created_at = :ts WHERE id = (SELECT MAX(id) FROM " +
                 table + ");")
                    .c_str())
        .Bind(":ts", std::string(ts))
        .Exec();
  }

  TAccountBalances Stored(int32_t id) {
    const std::string where = " FROM farmers WHERE id = " + std::to_string(id);
    return {QueryReal("SELECT accrued_earnings_kes AS v" + where),
            QueryReal("SELECT open_advances_kes AS v" + where), QueryReal("SELECT shares_kes AS v" + where)};
  }

  // Posts a reversing row the way the correction operation does: the original negated, numbered
  // in the normal sequence, linked, and the farmer's balances moved back.
  void ReverseWeighIn(const TWeighInRecord& w) {
    TCoopDB::WriteTransaction txn(db_);
    const std::string no = db_.NextDocumentNo("WGH", "weigh_ins", "ticket_no");
    db_.Prepare(
           "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name, quality_grade,"
           " quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes, gross_value_kes,"
           " levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes, notes, created_at)"
           " SELECT :no, farmer_id, delivery_date, session_name, quality_grade, quality_metric,"
           " -gross_weight, -tare_weight, -net_qty, rate_per_unit_kes, -gross_value_kes, -levy_kes,"
           " -net_credited_kes, 0, 0, 'Reverses ' || ticket_no, created_at FROM weigh_ins WHERE id = :id;")
        .Bind(":no", no)
        .Bind(":id", w.id)
        .Exec();
    Link("weigh_in", w.id, "weigh_ins");
    db_.Prepare("UPDATE farmers SET accrued_earnings_kes = ROUND(accrued_earnings_kes - :c, 2),"
                " total_net_qty = ROUND(total_net_qty - :q, 2) WHERE id = :f;")
        .Bind(":c", w.net_credited_kes)
        .Bind(":q", w.net_qty)
        .Bind(":f", w.farmer_id)
        .Exec();
    txn.Commit();
  }
  void ReverseAdvance(const TInputAdvanceRecord& a) {
    TCoopDB::WriteTransaction txn(db_);
    const double open = QueryReal("SELECT open_advances_kes AS v FROM farmers WHERE id = " +
                                  std::to_string(a.farmer_id));
    const double still_open = std::min(open, a.amount_kes);
    db_.Prepare(
           "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary, ref_code,"
           " amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at) SELECT :no,"
           " farmer_id, advance_kind, item_summary, :no, -amount_kes, 0, 0, created_at"
           " FROM input_advances WHERE id = :id;")
        .Bind(":no", db_.NextDocumentNo("ADV", "input_advances", "voucher_no"))
        .Bind(":id", a.id)
        .Exec();
    Link("advance", a.id, "input_advances");
    db_.Prepare("UPDATE farmers SET open_advances_kes = ROUND(open_advances_kes - :o, 2),"
                " accrued_earnings_kes = ROUND(accrued_earnings_kes + :r, 2) WHERE id = :f;")
        .Bind(":o", still_open)
        .Bind(":r", a.amount_kes - still_open)
        .Bind(":f", a.farmer_id)
        .Exec();
    txn.Commit();
  }
  void Link(const char* kind, int64_t original, const char* table) {
    db_.Prepare((std::string("INSERT INTO ledger_reversals (kind, original_id, reversal_id, reason,"
                             " created_at) SELECT :k, :o, MAX(id), 'Wrong farmer', '' FROM ") +
                 table + ";")
                    .c_str())
        .Bind(":k", kind)
        .Bind(":o", original)
        .Exec();
  }
  void Import(const std::string& lines) {
    const std::string path = dir_.path() + "/statement.csv";
    WriteWholeFile(path, "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n" + lines);
    int32_t matched = 0, unmatched = 0, dupes = 0;
    std::string error;
    ASSERT_TRUE(db_.ImportPaybillCsv(path, matched, unmatched, dupes, error)) << error;
  }

  static void ExpectBalances(const TAccountBalances& actual, const TAccountBalances& expected,
                             const std::string& where) {
    EXPECT_NEAR(actual.accrued, expected.accrued, 0.001) << where;
    EXPECT_NEAR(actual.open_advances, expected.open_advances, 0.001) << where;
    EXPECT_NEAR(actual.shares, expected.shares, 0.001) << where;
  }
  // opening + each movement = the balances after it, and the last of them = closing.
  static void ExpectReconciles(const TFarmerAccount& a) {
    TAccountBalances running = a.opening;
    for (const TAccountMovement& m : a.movements) {
      running.accrued += m.change.accrued;
      running.open_advances += m.change.open_advances;
      running.shares += m.change.shares;
      ExpectBalances(m.after, running, m.kind + " " + m.reference);
    }
    ExpectBalances(a.closing, running, "closing");
  }
};

TEST_F(FarmerAccountTest, EveryKindOfMovementReconciles) {
  const int32_t id = AddFarmer("F1", "Route 1", 1000);
  Date("farmers", 1);
  AddWeighIn(id, 100);  // 4,700.00 credited at 50 less 3 a litre
  Date("weigh_ins", 2);
  const TWeighInRecord wrong = AddWeighIn(id, 50);
  Date("weigh_ins", 3);
  TInputAdvanceRecord advance;
  std::string error;
  ASSERT_TRUE(db_.IssueAdvance(id, "", "Dairy meal", "", 2000, advance, error)) << error;
  Date("input_advances", 4);
  ReverseWeighIn(wrong);
  Date("weigh_ins", 5);
  Import("RCPT1,2026-01-06 09:00,0712345678,A,F1-ADV,500\r\nRCPT2,2026-01-06 09:05,0712345678,A,F1,300\r\n");
  db_.Prepare("UPDATE paybill_applications SET created_at = '2026-01-06 09:00:00';").Exec();
  TFarmerPayoutRecord payout;
  ASSERT_TRUE(db_.PayoutFarmer(id, "", "PAYREF1", 200, "", payout, error)) << error;
  Date("farmer_payouts", 7);
  AddWeighIn(id, 80);
  Date("weigh_ins", 8);
  TInputAdvanceRecord second;
  ASSERT_TRUE(db_.IssueAdvance(id, "", "Seed", "", 1000, second, error)) << error;
  Date("input_advances", 9);
  Import("RCPT3,2026-01-10 09:00,0712345678,A,F1-ADV,400\r\nRCPT4,2026-01-10 10:00,0700000000,B,NOBODY,250\r\n");
  Date("paybill_applications", 10);
  ReverseAdvance(second);  // 600.00 still open leaves the advances, the 400.00 repaid returns
  Date("input_advances", 11);
  std::string info;
  ASSERT_TRUE(db_.AssignUnmatchedPayment(
      static_cast<int32_t>(QueryInt("SELECT id AS v FROM mpesa_unmatched WHERE ref_code = 'RCPT4'")), id,
      "SHARES", info, error))
      << error;
  Date("paybill_applications", 12);
  TBonusRunRecord bonus;
  ASSERT_TRUE(db_.RecordBonusRun("", "Season", 2, "", bonus, error)) << error;

  TFarmerAccount all;
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "", "", all));
  EXPECT_EQ(all.from, "2026-01-01");
  ExpectBalances(all.opening, {0, 0, 0}, "opening of the whole history");
  ExpectReconciles(all);
  ExpectBalances(all.closing, Stored(id), "stored");
  ExpectBalances(all.closing, {3760 + 400, 0, 1000 + 300 + 200 + 250}, "closing");
  std::vector<std::string> kinds;
  for (const TAccountMovement& m : all.movements) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"registration", "delivery", "delivery", "advance",
                                             "reversal", "paybill", "paybill", "checkoff",
                                             "retention", "payout", "delivery", "advance",
                                             "paybill", "reversal", "assignment"}));
  EXPECT_DOUBLE_EQ(all.movements[9].paid_kes, payout.net_paid_kes);
  ExpectBalances(all.movements[9].after, {0, payout.open_advances_after_kes, payout.shares_after_kes},
                 "after the payout voucher");

  TFarmerAccount part;
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "2026-01-05", "2026-01-08", part));
  ExpectBalances(part.opening, {7050, 2000, 1000}, "opening on the 5th");
  ExpectBalances(part.closing, {3760, 0, 1500}, "closing on the 8th");
  ExpectReconciles(part);
  EXPECT_EQ(part.movements.front().kind, "reversal");
  EXPECT_EQ(part.movements.back().kind, "delivery");
}

TEST_F(FarmerAccountTest, UnknownFarmerAndEmptyPeriod) {
  TFarmerAccount account;
  EXPECT_FALSE(LoadFarmerAccount(db_, 99, "", "", account));
  const int32_t id = AddFarmer("F2", "Route 1", 250);
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "2020-01-01", "2020-01-31", account));
  EXPECT_TRUE(account.movements.empty());
  ExpectBalances(account.opening, {0, 0, 0}, "before registration");
  ExpectBalances(account.closing, {0, 0, 0}, "before registration");
}

}  // namespace
}  // namespace zc
