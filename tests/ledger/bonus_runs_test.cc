/*
 * Exercises the declaration of seasonal bonuses: a rate is applied to the quantity each farmer has
 * delivered, and the result is stored as a run without touching a farmer's balances. Tests set
 * deliveries directly, declare through RecordBonusRun, and compare the returned record with the
 * table and the running totals with a fresh count. The constructor loads the totals first, which
 * matters because the tests check that later declarations keep them up to date.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

class BonusRunTest : public testing::LedgerTest {
 protected:
  // Read the totals once, so that every declaration adds to a running total.
  BonusRunTest() { db_.LoadTotals(); }

  // The all-time delivered quantity, written straight into the file (no running total keeps
  // it, so the totals stay exact).
  void SetDelivered(int32_t farmer_id, double quantity) {
    // The update lasts only if Commit is reached; a transaction destroyed before that is rolled
    // back.
    TCoopDB::WriteTransaction txn(db_);
    db_.Prepare("UPDATE farmers SET total_net_qty = :q WHERE id = :id;")
        .Bind(":q", quantity)
        .Bind(":id", farmer_id)
        .Exec();
    txn.Commit();
  }

  // Declares a run (the test fails when refused).
  TBonusRunRecord Declare(double rate, const std::string& label = "2026 Second Payment",
                          const std::string& date = "2026-12-31",
                          const std::string& notes = "") {
    // A refusal fails the test but does not stop it, so the caller then gets whatever the refused
    // call left in the record.
    TBonusRunRecord record;
    std::string error;
    EXPECT_TRUE(db_.RecordBonusRun(
        {.run_date = date, .period_label = label, .bonus_rate_per_unit = rate, .notes = notes},
        record, error))
        << error;
    return record;
  }

  // The returned record must be what the table holds.
  void ExpectStored(const TBonusRunRecord& r) {
    TCoopDB::Query q =
        db_.OpenQuery("SELECT * FROM bonus_runs WHERE id = " + std::to_string(r.id) + ";");
    // Leaves this helper when the row is missing, so the reads below have a row to work on; the
    // calling test goes on.
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Text("run_date"), r.run_date);
    EXPECT_EQ(q.Text("period_label"), r.period_label);
    EXPECT_EQ(q.Real("bonus_rate_per_kg"), r.bonus_rate_per_kg);
    EXPECT_EQ(q.Int("eligible_farmers"), r.eligible_farmers);
    EXPECT_EQ(q.Real("total_kg"), r.total_kg);
    EXPECT_EQ(q.Real("total_bonus_kes"), r.total_bonus_kes);
    EXPECT_EQ(q.Text("notes"), r.notes);
  }

  // Every farmer's accrued earnings, open advances and shares, in one text.
  std::string Balances() {
    return QueryText(
        "SELECT group_concat(accrued_earnings_kes || '/' || open_advances_kes || '/' ||"
        " shares_kes, ' ') AS v FROM farmers;");
  }

  int64_t RunCount() { return QueryInt("SELECT COUNT(*) AS v FROM bonus_runs;"); }
};

TEST_F(BonusRunTest, DeclaresTheRateOnEveryFarmersDeliveries) {
  SetDelivered(AddFarmer("F1", "Route 1", 50), 1200.5);
  SetDelivered(AddFarmer("F2"), 800);
  AddFarmer("F3");
  const std::string balances = Balances();

  const TBonusRunRecord r = Declare(2.5, "  2026 Second Payment ", "2026-12-31", "  paid in Jan ");
  EXPECT_GT(r.id, 0);
  EXPECT_EQ(r.run_date, "2026-12-31");
  EXPECT_EQ(r.period_label, "2026 Second Payment");
  EXPECT_EQ(r.bonus_rate_per_kg, 2.5);
  EXPECT_EQ(r.eligible_farmers, 2);
  // 1200.5 plus 800 is 2000.5, and at 2.5 each that makes 5001.25. F3 has delivered nothing and is
  // not among the two eligible farmers.
  EXPECT_EQ(r.total_kg, 2000.5);
  EXPECT_EQ(r.total_bonus_kes, 5001.25);
  EXPECT_EQ(r.notes, "paid in Jan");
  ExpectStored(r);

  // The same label again is a second declaration; no balance moves.
  const TBonusRunRecord again = Declare(2.5, "2026 Second Payment");
  EXPECT_NE(again.id, r.id);
  EXPECT_EQ(RunCount(), 2);
  EXPECT_EQ(Balances(), balances);
  const TCoopTotals totals = db_.LoadTotals();
  EXPECT_EQ(totals.bonusRunCount, 2);
  // Two declarations of 5001.25 each: the repeated label does not replace the first run.
  EXPECT_EQ(totals.totalBonusDeclaredKES, 10002.5);
  ExpectTotalsMatchTables();
}

TEST_F(BonusRunTest, OnlyFarmersWhoDeliveredMoreThanZeroAreEligible) {
  // With no farmers at all the declaration is still accepted and stored, with zeros.
  const TBonusRunRecord none = Declare(2);
  EXPECT_EQ(none.eligible_farmers, 0);
  EXPECT_EQ(none.total_kg, 0);
  EXPECT_EQ(none.total_bonus_kes, 0);
  ExpectStored(none);

  // A delivery of 0.009 is too small to make a farmer eligible and is left out of the quantity
  // too: the total is 0.01, not 0.019, and at rate 2 the bonus is 0.02.
  SetDelivered(AddFarmer("F1"), 0.009);
  SetDelivered(AddFarmer("F2"), 0.01);
  const TBonusRunRecord r = Declare(2);
  EXPECT_EQ(r.eligible_farmers, 1);
  EXPECT_EQ(r.total_kg, 0.01);
  EXPECT_EQ(r.total_bonus_kes, 0.02);
  ExpectTotalsMatchTables();
}

TEST_F(BonusRunTest, AnEmptyDateIsTodayAndTheRateIsRounded) {
  SetDelivered(AddFarmer("F1"), 100);
  // The rate is rounded to cents before it is multiplied: 2.499 becomes 2.5, so 100 units give 250
  // and not 249.90. A date of blanks counts as empty.
  const TBonusRunRecord r = Declare(2.499, "Season", "  ");
  EXPECT_EQ(r.run_date, LocalDate());
  EXPECT_EQ(r.bonus_rate_per_kg, 2.5);
  EXPECT_EQ(r.total_bonus_kes, 250);
  ExpectStored(r);
  ExpectTotalsMatchTables();
}

TEST_F(BonusRunTest, RefusalsComeInOrderAndWriteNothing) {
  SetDelivered(AddFarmer("F1"), 2000.5);
  const std::string label_message =
      "Please enter the Seasonal Bonus Period Label (e.g. 2026 Annual Second Payment / Bonus).";
  const std::string rate_message = "Seasonal bonus rate per unit must be greater than KES 0.00.";
  struct Case {
    const char* label;
    double rate;
    std::string message;
  };
  // The first row has both a blank label and a zero rate, and the label is reported. NaN is
  // refused as a rate that is not above zero, whereas infinity passes that check and is refused as
  // out of range.
  const Case cases[] = {
      {" ", 0, label_message},
      {"", 2.5, label_message},
      {"Season", 0.009, rate_message},
      {"Season", -1, rate_message},
      {"Season", std::numeric_limits<double>::quiet_NaN(), rate_message},
      {"Season", std::numeric_limits<double>::infinity(), kNumberOutOfRange},
      {"Season", 1e12, kNumberOutOfRange},  // the pool, 2000.5 times the rate, is beyond range
  };
  for (const Case& c : cases) {
    TBonusRunRecord record;
    // A made-up id, so that the check for 0 below proves that a refusal clears the record.
    record.id = 7;
    std::string error;
    EXPECT_FALSE(db_.RecordBonusRun(
        {.run_date = "2026-12-31", .period_label = c.label, .bonus_rate_per_unit = c.rate}, record,
        error));
    EXPECT_EQ(error, c.message) << c.label << " " << c.rate;
    EXPECT_EQ(record.id, 0);
  }
  EXPECT_EQ(RunCount(), 0);
  ExpectTotalsMatchTables();
}

TEST_F(BonusRunTest, AFailedInsertLeavesNothing) {
  SetDelivered(AddFarmer("F1"), 100);
  InjectFailure("INSERT", "bonus_runs");
  TBonusRunRecord r;
  std::string error;
  EXPECT_THROW(db_.RecordBonusRun({.period_label = "Season", .bonus_rate_per_unit = 2}, r, error),
               SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(RunCount(), 0);
  // Reads the totals after the failure, then declares 100 units at 2. The sum must be 200; had the
  // failed run stayed in the running total, it would be 400.
  db_.LoadTotals();
  Declare(2);
  EXPECT_EQ(db_.LoadTotals().totalBonusDeclaredKES, 200);
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
