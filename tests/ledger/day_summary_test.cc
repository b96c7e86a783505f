// One day's intake by session against the same weekday a week before, and the day's vouchers.
#include "ledger/day_summary.h"

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

// The dates step back over a month start, 29 February and a year end, where subtracting seven from
// the day number alone would give nothing usable.
TEST(WeekBefore, CrossesMonthsYearsAndLeapDays) {
  EXPECT_EQ(WeekBefore("2026-03-10"), "2026-03-03");
  EXPECT_EQ(WeekBefore("2026-03-01"), "2026-02-22");
  // 2024 has a 29 February, so seven days back from 6 March is the 28th; in a common year it would
  // be the 27th.
  EXPECT_EQ(WeekBefore("2024-03-06"), "2024-02-28");
  EXPECT_EQ(WeekBefore("2024-03-07"), "2024-02-29");
  EXPECT_EQ(WeekBefore("2026-01-03"), "2025-12-27");
}

TEST(IsIsoDate, OnlyCalendarDates) {
  for (const char* good : {"2026-03-10", "2024-02-29", "2000-02-29", "2026-12-31"})
    EXPECT_TRUE(IsIsoDate(good)) << good;
  // Shape and calendar are both tested. "20260310xx" has the ten characters of a real date, so
  // length alone does not decide. 1900 divides by 100 but not by 400 and has no 29 February,
  // unlike 2000 in the good list.
  for (const char* bad : {"", "2026-3-10", "2026-02-29", "1900-02-29", "2026-13-01", "2026-04-31",
                          "2026-00-10", "2026/03/10", "20260310xx", "2026-03-10 "})
    EXPECT_FALSE(IsIsoDate(bad)) << bad;
}

TEST_F(LedgerTest, DayFiguresBySessionAgainstTheWeekBefore) {
  const int32_t a = AddFarmer("F1"), b = AddFarmer("F2");
  AddWeighIn(a, 20, 0, "GRADE_A", "Morning AM", "2026-03-10");
  AddWeighIn(a, 10, 0, "GRADE_A", "Morning AM", "2026-03-10");
  AddWeighIn(b, 5, 0, "GRADE_REJECT", "Morning AM", "2026-03-10");
  AddWeighIn(b, 7.5, 0, "GRADE_B", "Evening PM", "2026-03-10");
  AddWeighIn(a, 12, 0, "GRADE_A", "Morning AM", "2026-03-03");
  // The next day's ticket must stay out of the figures; its 99 would stand out in the totals.
  AddWeighIn(a, 99, 0, "GRADE_A", "Morning AM", "2026-03-11");

  const TDayFigures day = LoadDayFigures(db_, "2026-03-10");
  ASSERT_EQ(day.sessions.size(), 2u);
  // The evening session comes first although the morning tickets were posted first, so the result
  // does not follow posting order.
  const TSessionIntake& evening = day.sessions[0];
  const TSessionIntake& morning = day.sessions[1];
  EXPECT_EQ(morning.session, "Morning AM");
  EXPECT_DOUBLE_EQ(morning.net_qty, 35);
  EXPECT_EQ(morning.tickets, 3);
  // Farmers are counted once each: three morning tickets come from two people.
  EXPECT_EQ(morning.farmers, 2);
  EXPECT_EQ(morning.rejected, 1);
  EXPECT_EQ(evening.session, "Evening PM");
  EXPECT_EQ(evening.tickets, 1);
  EXPECT_EQ(evening.rejected, 0);
  EXPECT_DOUBLE_EQ(day.total.net_qty, 42.5);
  EXPECT_EQ(day.total.tickets, 4);
  // This is not the sum of the sessions, 2 + 1 = 3, because the second farmer delivered in both.
  EXPECT_EQ(day.total.farmers, 2);
  // All 35 morning units are expected at 47, those of the rejected ticket included, and the 7.5 of
  // grade B at 39.5: 1645 + 296.25 = 1941.25.
  EXPECT_DOUBLE_EQ(day.total.net_credited_kes, 35 * 47 + 7.5 * (42.5 - 3));

  const TDayFigures before = LoadDayFigures(db_, WeekBefore("2026-03-10"));
  ASSERT_EQ(before.sessions.size(), 1u);
  EXPECT_DOUBLE_EQ(before.total.net_qty, 12);
  EXPECT_EQ(before.total.farmers, 1);

  // A day without tickets gives no session rows and zero totals.
  const TDayFigures empty = LoadDayFigures(db_, "2026-02-01");
  EXPECT_TRUE(empty.sessions.empty());
  EXPECT_EQ(empty.total.tickets, 0);
  EXPECT_DOUBLE_EQ(empty.total.net_qty, 0);
}

TEST_F(LedgerTest, DayFiguresCountTodaysVouchers) {
  const int32_t id = AddFarmer("F1");
  AddWeighIn(id, 100);
  std::string error;
  TInputAdvanceRecord advance;
  ASSERT_TRUE(db_.IssueAdvance({.farmer_id = id, .item_summary = "Feed", .amount_kes = 1000},
                               advance, error))
      << error;
  TFarmerPayoutRecord payout;
  ASSERT_TRUE(db_.PayoutFarmer({.farmer_id = id, .ref_code = "REF1", .share_retain_kes = 100},
                               payout, error))
      << error;

  const TDayFigures today = LoadDayFigures(db_, LocalDate());
  EXPECT_EQ(today.advance_count, 1);
  EXPECT_DOUBLE_EQ(today.advances_kes, 1000);
  EXPECT_EQ(today.payout_count, 1);
  // The delivery of 100 credits 4700; the payout first recovers the 1000 advance and keeps 100 for
  // shares, leaving 3600 paid.
  EXPECT_DOUBLE_EQ(today.payouts_net_kes, 4700 - 1000 - 100);
  EXPECT_DOUBLE_EQ(today.payouts_recovered_kes, 1000);
  EXPECT_DOUBLE_EQ(today.payouts_retained_kes, 100);
  EXPECT_EQ(LoadDayFigures(db_, WeekBefore(LocalDate())).payout_count, 0);
}

}  // namespace
}  // namespace zc
