/*
 * Checks that the totals reported by a ledger agree with its farmers: zero when empty, exact to
 * the cent after many small additions, and current after a second connection has written to the
 * same database.
 */
#include <gtest/gtest.h>

#include "ledger/coop_db.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

class LedgerTotalsTest : public LedgerTest {};

TEST_F(LedgerTotalsTest, AnEmptyLedgerIsAllZero) {
  const TCoopTotals t = db_.LoadTotals();
  EXPECT_EQ(t.farmerCount, 0);
  EXPECT_EQ(t.weighInCount, 0);
  EXPECT_EQ(t.totalSharesHeldKES, 0);
  EXPECT_EQ(t.totalBonusDeclaredKES, 0);
}

TEST_F(LedgerTotalsTest, SumsAreExactInCents) {
  // Ten farmers with 0.10 each: adding 0.1 ten times in floating point gives 0.9999999999999999.
  for (const char* no : {"F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19"})
    AddFarmer(no, "R", 0.10);
  EXPECT_EQ(db_.LoadTotals().totalSharesHeldKES, 1.0);
  EXPECT_EQ(db_.LoadTotals().farmerCount, 10);
  ExpectTotalsMatchTables();
}

TEST_F(LedgerTotalsTest, ChangesByAnotherConnectionAreCounted) {
  AddFarmer("F1", "R", 100);
  // Reading the totals before the second connection writes is what gives the test its point: the
  // later read must still notice F2 and give 100 + 250 = 350.
  ASSERT_EQ(db_.LoadTotals().farmerCount, 1);
  {
    TCoopDB other(path_);
    int32_t id;
    std::string error;
    ASSERT_TRUE(other.SaveFarmer(
        {.farmer_no = "F2", .full_name = "Other", .route_zone = "R", .initial_shares_kes = 250}, id,
        error));
  }
  const TCoopTotals t = db_.LoadTotals();
  EXPECT_EQ(t.farmerCount, 2);
  EXPECT_EQ(t.totalSharesHeldKES, 350);
}

}  // namespace
}  // namespace zc
