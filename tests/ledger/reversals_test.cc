/*
 * Checks that a wrong weigh-in or advance is undone by posting a second, negated entry instead of
 * deleting the first. Each reversal takes the next number of its own series, moves the farmer's
 * balances back and adds a row to ledger_reversals that links the two entries. Tests build a
 * history with the fixture's helpers, reverse one entry, then compare the returned record, the
 * farmer's row and the totals. Most finish with a check of the whole ledger, so that an error in a
 * figure not named in the test can still show.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/local_time.h"
#include "support/ledger_fixture.h"
#include "support/ledger_invariants.h"

namespace zc {
namespace {

// Pads to four digits, so Number("WGH", 3) ends in "-0003". It uses the current year, as the
// numbers issued during the test do.
std::string Number(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%s-%04d", prefix, LocalYear().c_str(), n);
  return text;
}

// Dairy defaults: base rate 50, levy 3 per litre, advances up to 75% of the accrued earnings.
class ReversalTest : public testing::LedgerTest {
 protected:
  // A column name cannot be bound as an SQL parameter, so it is joined into the text; callers pass
  // literals.
  double FarmerValue(const char* column, int32_t farmer) {
    return QueryReal(std::string("SELECT ") + column + " AS v FROM farmers WHERE id = " +
                     std::to_string(farmer) + ";");
  }
  int64_t Count(const char* table) {
    return QueryInt(std::string("SELECT COUNT(*) AS v FROM ") + table + ";");
  }
  // Uses EXPECT because ASSERT cannot return from a function that has a result. After a refusal
  // the test goes on with whatever the record holds.
  TInputAdvanceRecord AddAdvance(int32_t farmer, double amount) {
    TInputAdvanceRecord a;
    EXPECT_TRUE(db_.IssueAdvance(
        {.farmer_id = farmer, .item_summary = "2x Dairy Meal", .amount_kes = amount}, a, error_))
        << error_;
    return a;
  }
  void Payout(int32_t farmer, const std::string& ref) {
    TFarmerPayoutRecord p;
    ASSERT_TRUE(db_.PayoutFarmer({.farmer_id = farmer, .ref_code = ref}, p, error_)) << error_;
  }
  // The violations come back as a list of texts, so comparing with an empty list prints each one
  // on failure. Initial shares are 0 because the farmers here are added without any.
  void ExpectLedgerHolds() {
    ExpectTotalsMatchTables();
    EXPECT_EQ(testing::LedgerInvariantViolations(path_, {.initial_shares = 0}),
              std::vector<std::string>());
  }

  std::string error_;
};

TEST_F(ReversalTest, WeighInReversalNegatesTheTicketAndMovesTheBalancesBack) {
  const int32_t farmer = AddFarmer("F1");
  const TWeighInRecord kept = AddWeighIn(farmer, 10, 0);             // credits 470.00
  // 23.2 at 42.5 is 986.00, less a levy of 23.2 x 3 = 69.60, which gives 916.40.
  const TWeighInRecord wrong = AddWeighIn(farmer, 25.4, 2.2, "GRADE_B", "Evening PM",
                                          "2026-03-01");            // 23.20 L, credits 916.40
  TWeighInRecord r;
  // The blanks around the ticket number and the reason must be trimmed, or the ticket would not be
  // found and the notes below would not match.
  ASSERT_TRUE(db_.ReverseWeighIn(" " + wrong.ticket_no + " ", "  Scale misread ", r, error_))
      << error_;

  // The two deliveries took 1 and 2; a reversal draws from the same series and takes 3.
  EXPECT_EQ(r.ticket_no, Number("WGH", 3));
  EXPECT_EQ(r.notes, "Reversal of " + wrong.ticket_no + ": Scale misread");
  EXPECT_EQ(r.farmer_no, "F1");
  EXPECT_EQ(r.delivery_date, "2026-03-01");
  EXPECT_EQ(r.session_name, "Evening PM");
  EXPECT_EQ(r.quality_grade, "GRADE_B");
  // Weights, value, levy and credit change sign but the rate does not, so the row still multiplies
  // out: -23.2 x 42.5 = -986, and -986 + 69.6 = -916.4.
  EXPECT_EQ(r.gross_weight, -25.4);
  EXPECT_EQ(r.tare_weight, -2.2);
  EXPECT_EQ(r.net_qty, -23.2);
  EXPECT_EQ(r.rate_per_unit_kes, 42.5);
  EXPECT_EQ(r.gross_value_kes, -986);
  EXPECT_EQ(r.levy_kes, -69.6);
  EXPECT_EQ(r.net_credited_kes, -916.4);
  // Both running figures return to what the kept delivery alone gives: 33.2 - 23.2 = 10 and
  // 1,386.40 - 916.40 = 470.
  EXPECT_EQ(r.cumulative_qty_after, kept.net_qty);
  EXPECT_EQ(r.accrued_after_kes, kept.net_credited_kes);
  EXPECT_EQ(FarmerValue("total_net_qty", farmer), 10);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 470);

  TWeighInRecord stored;
  ASSERT_TRUE(db_.LoadWeighIn(r.ticket_no, stored));
  EXPECT_EQ(stored.id, r.id);
  EXPECT_EQ(stored.net_credited_kes, -916.4);
  EXPECT_EQ(QueryText("SELECT kind || ' ' || original_id || ' ' || reversal_id || ' ' || reason"
                      " AS v FROM ledger_reversals;"),
            "weigh_in " + std::to_string(wrong.id) + " " + std::to_string(r.id) +
                " Scale misread");
  // The next delivery takes the next number.
  EXPECT_EQ(AddWeighIn(farmer, 5).ticket_no, Number("WGH", 4));
  const TCoopTotals totals = db_.LoadTotals();
  // A reversal counts as a weigh-in of its own: three deliveries and one reversal. The quantities
  // cancel out: 10 + 23.2 - 23.2 + 5 = 15.
  EXPECT_EQ(totals.weighInCount, 4);
  EXPECT_EQ(totals.totalNetProduceQty, 15);
  ExpectLedgerHolds();
}

// The 470.00 has already been paid when the ticket is reversed, so the accrued balance goes below
// zero instead of the reversal being refused. The next delivery brings it to -470 + 940 = 470, and
// that is what the next payout pays.
TEST_F(ReversalTest, ReversingAfterAPayoutLeavesEarningsOwedThatTheNextDeliveriesCover) {
  const int32_t farmer = AddFarmer("F1");
  const TWeighInRecord wrong = AddWeighIn(farmer, 10);  // credits 470.00
  Payout(farmer, "PAYREF1");
  TWeighInRecord r;
  ASSERT_TRUE(db_.ReverseWeighIn(wrong.ticket_no, "Paid for another farmer's can", r, error_));
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), -470);
  EXPECT_EQ(r.accrued_after_kes, -470);

  TFarmerPayoutRecord p;
  // The reference is new, so the refusal comes from the negative balance and not from the
  // duplicate guard.
  EXPECT_FALSE(db_.PayoutFarmer({.farmer_id = farmer, .ref_code = "PAYREF2"}, p, error_));
  AddWeighIn(farmer, 20);  // credits 940.00
  Payout(farmer, "PAYREF3");
  EXPECT_EQ(QueryReal("SELECT net_paid_kes AS v FROM farmer_payouts WHERE ref_code = 'PAYREF3';"),
            470);
  ExpectLedgerHolds();
}

// At a rate of 2 the value is 23.2 x 2 = 46.40, less than the usual levy of 69.60. The levy is cut
// to the value so that the credit stops at 0, and the reversal must negate that reduced levy, not
// work it out afresh.
TEST_F(ReversalTest, AZeroCreditWeighInReversesToZeroCredit) {
  const int32_t farmer = AddFarmer("F1");
  TWeighInRecord nothing_credited, r;
  ASSERT_TRUE(db_.RecordWeighIn(
      {.farmer_id = farmer, .gross_weight = 25.4, .tare_weight = 2.2, .custom_rate_kes = 2},
      nothing_credited, error_));
  // The rest of the test means nothing unless the original really credited zero.
  ASSERT_EQ(nothing_credited.net_credited_kes, 0);
  ASSERT_TRUE(db_.ReverseWeighIn(nothing_credited.ticket_no, "Test can", r, error_)) << error_;
  EXPECT_EQ(r.net_qty, -23.2);
  EXPECT_EQ(r.levy_kes, -46.4);
  EXPECT_EQ(r.net_credited_kes, 0);
  EXPECT_EQ(FarmerValue("total_net_qty", farmer), 0);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 0);
  ExpectLedgerHolds();
}

TEST_F(ReversalTest, AnAdvanceStillOpenLeavesTheOpenAdvances) {
  const int32_t farmer = AddFarmer("F1");
  AddWeighIn(farmer, 100);  // credits 4,700.00
  AddAdvance(farmer, 1000);
  const TInputAdvanceRecord wrong = AddAdvance(farmer, 500);
  TInputAdvanceRecord r;
  // Starts at -1 so that the 0 expected below must have been written by the call.
  double credited_back = -1;
  ASSERT_TRUE(db_.ReverseAdvance(wrong.voucher_no, "Issued twice", r, credited_back, error_))
      << error_;
  // The two advances took 1 and 2. The reversal also uses its own voucher number as its reference.
  EXPECT_EQ(r.voucher_no, Number("ADV", 3));
  EXPECT_EQ(r.ref_code, r.voucher_no);
  EXPECT_EQ(r.item_summary, "Reversal of " + wrong.voucher_no + ": Issued twice");
  EXPECT_EQ(r.advance_kind, "Agro-Input Store");
  EXPECT_EQ(r.amount_kes, -500);
  // 1,500 - 500 = 1,000. The whole amount was still open, so the accrued earnings do not move.
  EXPECT_EQ(r.open_advances_after_kes, 1000);
  EXPECT_EQ(r.accrued_at_issue_kes, 4700);
  EXPECT_EQ(credited_back, 0);
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 1000);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 4700);
  EXPECT_EQ(db_.LoadTotals().totalAdvancesIssuedKES, 1000);
  ExpectLedgerHolds();
}

TEST_F(ReversalTest, TheCheckedOffPartOfAReversedAdvanceIsCreditedBackToEarnings) {
  const int32_t farmer = AddFarmer("F1");
  AddWeighIn(farmer, 10);  // credits 470.00
  const TInputAdvanceRecord wrong = AddAdvance(farmer, 300);
  // 75% of 564.00 is 423.00, enough for both advances, 400.00 together.
  AddWeighIn(farmer, 2);  // credits 94.00: accrued 564.00
  AddAdvance(farmer, 100);
  // Pays 564.00 less 400.00 checked off: nothing stays open.
  Payout(farmer, "PAYREF1");
  AddWeighIn(farmer, 10);
  AddAdvance(farmer, 200);  // open 200.00, accrued 470.00
  TInputAdvanceRecord r;
  double credited_back = 0;
  // Open advances are held as one sum per farmer, not per voucher. The reversal first takes what
  // it can from that sum, here 200 of 300, and adds the remaining 100 to the earnings: 470 + 100 =
  // 570.
  ASSERT_TRUE(db_.ReverseAdvance(wrong.voucher_no, "Wrong farmer", r, credited_back, error_))
      << error_;
  // 200.00 of the 300.00 is taken as still open; the other 100.00 was checked off.
  EXPECT_EQ(credited_back, 100);
  EXPECT_EQ(r.open_advances_after_kes, 0);
  EXPECT_EQ(r.accrued_at_issue_kes, 570);
  EXPECT_EQ(r.item_summary, "Reversal of " + wrong.voucher_no +
                                ": Wrong farmer (KES 100.00 already recovered, credited back to"
                                " earnings)");
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 0);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 570);
  ExpectLedgerHolds();
}

// Setup leaves ticket 1 untouched, ticket 2 reversed by ticket 3, and voucher 1 reversed by
// voucher 2, so each refusal has a real entry to meet.
TEST_F(ReversalTest, RefusalsWriteNothing) {
  const int32_t farmer = AddFarmer("F1");
  AddWeighIn(farmer, 100);
  const TWeighInRecord done = AddWeighIn(farmer, 10);
  const TInputAdvanceRecord voucher = AddAdvance(farmer, 100);
  TWeighInRecord w;
  TInputAdvanceRecord a;
  double credited_back = 0;
  ASSERT_TRUE(db_.ReverseWeighIn(done.ticket_no, "Duplicate", w, error_)) << error_;
  ASSERT_TRUE(db_.ReverseAdvance(voucher.voucher_no, "Duplicate", a, credited_back, error_))
      << error_;
  const std::string reversal_ticket = w.ticket_no, reversal_voucher = a.voucher_no;

  // Ticket 1 can be reversed, so in its rows the reason alone is at fault. The last row gives an
  // empty reason for a voucher already reversed and expects the message about the reason, which
  // shows that the reason is checked first.
  const struct {
    bool advance;
    std::string number, reason, error;
  } cases[] = {
      {false, done.ticket_no, "Again",
       "Weigh-in ticket " + done.ticket_no + " is already reversed."},
      {false, reversal_ticket, "Undo", "A reversal cannot itself be reversed."},
      {false, "WGH-1999-0001", "Typo", "Weigh-in ticket not found."},
      {false, "", "Typo", "Weigh-in ticket not found."},
      {false, Number("WGH", 1), " \t ", "Give the reason for the reversal."},
      {false, Number("WGH", 1), std::string(201, 'x'),
       "Keep the reason for the reversal to 200 characters or fewer."},
      {true, voucher.voucher_no, "Again",
       "Advance voucher " + voucher.voucher_no + " is already reversed."},
      {true, reversal_voucher, "Undo", "A reversal cannot itself be reversed."},
      {true, "ADV-1999-0001", "Typo", "Advance voucher not found."},
      {true, voucher.voucher_no, "", "Give the reason for the reversal."},
  };
  const TCoopTotals before = db_.LoadTotals();
  for (const auto& c : cases) {
    // A refusal must clear the number, so that a caller cannot take an earlier reversal for a new
    // one.
    w.ticket_no = a.voucher_no = "stale";
    const bool posted =
        c.advance ? db_.ReverseAdvance(c.number, c.reason, a, credited_back, error_)
                  : db_.ReverseWeighIn(c.number, c.reason, w, error_);
    EXPECT_FALSE(posted) << c.number;
    EXPECT_EQ(error_, c.error) << c.number;
    EXPECT_EQ(c.advance ? a.voucher_no : w.ticket_no, "") << c.number;
  }
  // 200 characters, accented, are accepted.
  std::string longest;
  // These two bytes are one character in UTF-8, so the text is 400 bytes long but 200 characters.
  // The limit must count characters.
  for (int i = 0; i < 200; ++i) longest += "\xC3\xA9";
  EXPECT_TRUE(db_.ReverseWeighIn(Number("WGH", 1), longest, w, error_)) << error_;
  // One more than before the loop: the refusals added nothing and the accepted reversal added one.
  EXPECT_EQ(db_.LoadTotals().weighInCount, before.weighInCount + 1);
  EXPECT_EQ(db_.LoadTotals().advanceCount, before.advanceCount);
  EXPECT_EQ(Count("ledger_reversals"), 3);
  ExpectLedgerHolds();
}

// The failure hits the row that links the two entries. The negated entry and the balance changes
// belong to the same posting, so they must vanish with it, for weigh-ins and advances alike.
TEST_F(ReversalTest, AFailureHalfWayLeavesNothingAndTheTotalsExact) {
  const int32_t farmer = AddFarmer("F1");
  const TWeighInRecord wrong = AddWeighIn(farmer, 10);
  const TInputAdvanceRecord voucher = AddAdvance(farmer, 100);
  const TCoopTotals before = db_.LoadTotals();
  InjectFailure("INSERT", "ledger_reversals");
  TWeighInRecord w;
  TInputAdvanceRecord a;
  double credited_back = 0;
  EXPECT_THROW(db_.ReverseWeighIn(wrong.ticket_no, "Misread", w, error_), std::exception);
  EXPECT_THROW(db_.ReverseAdvance(voucher.voucher_no, "Misread", a, credited_back, error_),
               std::exception);
  RemoveInjectedFailure();
  EXPECT_EQ(Count("weigh_ins"), 1);
  EXPECT_EQ(Count("input_advances"), 1);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 470);
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 100);
  // The totals must also be back at their earlier value, not just the tables.
  EXPECT_EQ(db_.LoadTotals().totalAccruedUnpaidKES, before.totalAccruedUnpaidKES);
  // The numbers the failed postings would have taken are taken now.
  ASSERT_TRUE(db_.ReverseWeighIn(wrong.ticket_no, "Misread", w, error_)) << error_;
  EXPECT_EQ(w.ticket_no, Number("WGH", 2));
  ExpectLedgerHolds();
}

}  // namespace
}  // namespace zc
