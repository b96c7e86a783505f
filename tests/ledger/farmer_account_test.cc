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

// Postings are stamped with the time of the run, so a test posts a step and then moves its row to
// a chosen day with Date. Date must follow its step at once, before another row enters the same
// table.
class FarmerAccountTest : public LedgerTest {
 protected:
  // Dates the newest row of the table (the step just posted) on day `day` of January 2026.
  void Date(const char* table, int day) {
    // The day is padded to two digits so that the stored texts sort in date order. The table name
    // is joined into the statement because SQL parameters can stand for values only.
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-%02d 08:00:00", day);
    db_.Prepare((std::string("UPDATE ") + table + " SET created_at = :ts WHERE id = (SELECT MAX(id) FROM " +
                 table + ");")
                    .c_str())
        .Bind(":ts", std::string(ts))
        .Exec();
  }

  // Reads the balances kept on the farmer's own row, a source apart from the movements, to compare
  // with the closing figures.
  TAccountBalances Stored(int32_t id) {
    const std::string where = " FROM farmers WHERE id = " + std::to_string(id);
    return {QueryReal("SELECT accrued_earnings_kes AS v" + where),
            QueryReal("SELECT open_advances_kes AS v" + where), QueryReal("SELECT shares_kes AS v" + where)};
  }

  // A failed ASSERT inside a helper ends the helper only; the calling test goes on, so later
  // failures may stem from this one.
  void Reverse(const TWeighInRecord& w) {
    TWeighInRecord reversal;
    std::string error;
    ASSERT_TRUE(db_.ReverseWeighIn(w.ticket_no, "Wrong farmer", reversal, error)) << error;
  }
  void Reverse(const TInputAdvanceRecord& a) {
    TInputAdvanceRecord reversal;
    double credited_back = 0;
    std::string error;
    ASSERT_TRUE(db_.ReverseAdvance(a.voucher_no, "Wrong farmer", reversal, credited_back, error))
        << error;
  }
  // Each call overwrites the same statement file and supplies the header line, so the caller
  // passes data lines only. The counts are not checked here.
  void Import(const std::string& lines) {
    const std::string path = dir_.path() + "/statement.csv";
    WriteWholeFile(path, "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n" + lines);
    int32_t matched = 0, unmatched = 0, dupes = 0;
    std::string error;
    ASSERT_TRUE(db_.ImportPaybillCsv(path, matched, unmatched, dupes, error)) << error;
  }

  // The tolerance of a tenth of a cent absorbs floating-point residue from adding up the
  // movements.
  static void ExpectBalances(const TAccountBalances& actual, const TAccountBalances& expected,
                             const std::string& where) {
    EXPECT_NEAR(actual.accrued, expected.accrued, 0.001) << where;
    EXPECT_NEAR(actual.open_advances, expected.open_advances, 0.001) << where;
    EXPECT_NEAR(actual.shares, expected.shares, 0.001) << where;
  }
  // opening + each movement = the balances after it, and the last of them = closing.
  static void ExpectReconciles(const TFarmerAccount& a) {
    // The running balances grow from the changes alone and are not reset to a row's own figures,
    // so a wrong change shows at its row and carries on to the closing check. Without movements,
    // closing must equal opening.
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
  ASSERT_TRUE(db_.IssueAdvance({.farmer_id = id, .item_summary = "Dairy meal", .amount_kes = 2000},
                               advance, error))
      << error;
  Date("input_advances", 4);
  Reverse(wrong);
  // A reversal is a new row in weigh_ins, so this dates the reversal and the wrong delivery keeps
  // the 3rd.
  Date("weigh_ins", 5);
  // The account F1-ADV repays advances, taking 2000 down to 1500, while plain F1 adds its 300 to
  // shares.
  Import("RCPT1,2026-01-06 09:00,0712345678,A,F1-ADV,500\r\nRCPT2,2026-01-06 09:05,0712345678,A,F1,300\r\n");
  // The import wrote two applications and Date would move only the newer one; at this point the
  // table holds no others, so no condition is needed.
  db_.Prepare("UPDATE paybill_applications SET created_at = '2026-01-06 09:00:00';").Exec();
  TFarmerPayoutRecord payout;
  // The 4700 accrued less 1500 of open advances and 200 retained pays 3000 and leaves nothing
  // accrued.
  ASSERT_TRUE(db_.PayoutFarmer({.farmer_id = id, .ref_code = "PAYREF1", .share_retain_kes = 200},
                               payout, error))
      << error;
  Date("farmer_payouts", 7);
  AddWeighIn(id, 80);
  Date("weigh_ins", 8);
  TInputAdvanceRecord second;
  ASSERT_TRUE(db_.IssueAdvance({.farmer_id = id, .item_summary = "Seed", .amount_kes = 1000},
                               second, error))
      << error;
  Date("input_advances", 9);
  // No farmer is called NOBODY, so RCPT4 waits among the unmatched payments and only RCPT3 makes
  // an application to be dated. The advance drops from 1000 to 600.
  Import("RCPT3,2026-01-10 09:00,0712345678,A,F1-ADV,400\r\nRCPT4,2026-01-10 10:00,0700000000,B,NOBODY,250\r\n");
  Date("paybill_applications", 10);
  Reverse(second);  // 600.00 still open leaves the advances, the 400.00 repaid returns
  Date("input_advances", 11);
  std::string info;
  // The waiting payment is found by its receipt and put to shares, which adds the last 250.
  ASSERT_TRUE(db_.AssignUnmatchedPayment(
      static_cast<int32_t>(QueryInt("SELECT id AS v FROM mpesa_unmatched WHERE ref_code = 'RCPT4'")), id,
      "SHARES", info, error))
      << error;
  Date("paybill_applications", 12);
  TBonusRunRecord bonus;
  // The bonus run must leave the account alone: the list of kinds below ends with the assignment.
  ASSERT_TRUE(
      db_.RecordBonusRun({.period_label = "Season", .bonus_rate_per_unit = 2}, bonus, error))
      << error;

  TFarmerAccount all;
  // Empty dates ask for the whole history, whose start is then filled in with the day of
  // registration.
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "", "", all));
  EXPECT_EQ(all.from, "2026-01-01");
  ExpectBalances(all.opening, {0, 0, 0}, "opening of the whole history");
  ExpectReconciles(all);
  ExpectBalances(all.closing, Stored(id), "stored");
  // Accrued is the last delivery, 80 at 47, plus the 400 returned by the reversed advance. Shares
  // add up the registration, the paybill payment, the retention and the assignment.
  ExpectBalances(all.closing, {3760 + 400, 0, 1000 + 300 + 200 + 250}, "closing");
  std::vector<std::string> kinds;
  for (const TAccountMovement& m : all.movements) kinds.push_back(m.kind);
  // One payout voucher appears as three movements, checkoff, retention and payout, in that order.
  // Index 9 used below is the payout, so a change in this list moves it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"registration", "delivery", "delivery", "advance",
                                             "reversal", "paybill", "paybill", "checkoff",
                                             "retention", "payout", "delivery", "advance",
                                             "paybill", "reversal", "assignment"}));
  EXPECT_NE(all.movements[1].details.find(", Grade A, "), std::string::npos)
      << all.movements[1].details;  // the grade in words, not its code
  EXPECT_DOUBLE_EQ(all.movements[9].paid_kes, payout.net_paid_kes);
  ExpectBalances(all.movements[9].after, {0, payout.open_advances_after_kes, payout.shares_after_kes},
                 "after the payout voucher");

  TFarmerAccount part;
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "2026-01-05", "2026-01-08", part));
  // The reversal of the 5th belongs to the period, so the opening still holds both deliveries: 150
  // at 47 is 7050.
  ExpectBalances(part.opening, {7050, 2000, 1000}, "opening on the 5th");
  // The last day is included: the delivery at 08:00 on the 8th gives the 3760.
  ExpectBalances(part.closing, {3760, 0, 1500}, "closing on the 8th");
  ExpectReconciles(part);
  EXPECT_EQ(part.movements.front().kind, "reversal");
  EXPECT_EQ(part.movements.back().kind, "delivery");
}

TEST_F(FarmerAccountTest, UnknownFarmerAndEmptyPeriod) {
  TFarmerAccount account;
  EXPECT_FALSE(LoadFarmerAccount(db_, 99, "", "", account));
  const int32_t id = AddFarmer("F2", "Route 1", 250);
  // A known farmer with no movements in the period is a success, unlike the unknown id above. The
  // period ends before registration, so the 250 of initial shares must not show.
  ASSERT_TRUE(LoadFarmerAccount(db_, id, "2020-01-01", "2020-01-31", account));
  EXPECT_TRUE(account.movements.empty());
  ExpectBalances(account.opening, {0, 0, 0}, "before registration");
  ExpectBalances(account.closing, {0, 0, 0}, "before registration");
}

}  // namespace
}  // namespace zc
