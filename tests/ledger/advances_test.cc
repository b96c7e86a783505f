/*
 * Exercises the issuing of advances against a farmer's accrued earnings: the cap, the stored
 * voucher, the precedence of refusals and what a failed write leaves behind. Tests give a farmer
 * earnings through a weigh-in, issue advances, and then compare the returned record, the error
 * text and the database. Issue leaves its outcome in the fixture's record_ and error_, so these
 * describe only the latest call and must be checked before the next one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/local_time.h"
#include "platform/text.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ties the fields into a tuple of references, so that two records compare in one expectation. The
// references point into r, which must outlive the tuple. A field left out here would go uncompared
// in ExpectSameAsStored.
auto Fields(const TInputAdvanceRecord& r) {
  return std::tie(r.id, r.voucher_no, r.farmer_id, r.farmer_no, r.full_name, r.phone,
                  r.advance_kind, r.item_summary, r.ref_code, r.amount_kes,
                  r.open_advances_after_kes, r.accrued_at_issue_kes, r.created_at);
}

// Takes a single digit only, because the three zeros are fixed: 2 gives an ending of 0002, but 10
// would give 00010.
std::string Voucher(int n) { return "ADV-" + LocalYear() + "-000" + std::to_string(n); }

// One unit delivered credits exactly one shilling (base rate 1, no levy), so one weigh-in sets a
// farmer's accrued earnings.
class AdvanceTest : public testing::LedgerTest {
 protected:
  AdvanceTest() { SetMaxAdvancePct(75); }

  // Loads the settings first and changes three of them, since the whole record is saved back. It
  // can be called again in mid-test to move the cap under advances that are already open.
  void SetMaxAdvancePct(double pct) {
    TCoopSettings settings = db_.LoadSettings();
    settings.base_rate_kes = 1;
    settings.levy_per_unit_kes = 0;
    settings.max_advance_pct = pct;
    std::string error;
    EXPECT_TRUE(db_.SaveSettings(settings, error)) << error;
  }
  // The counter gives each farmer of a test a number of its own (F1, F2 and so on). With zero
  // earnings no weigh-in is recorded at all, so the farmer has nothing accrued.
  int32_t FarmerWithAccrued(double kes) {
    const int32_t farmer = AddFarmer("F" + std::to_string(++farmers_));
    if (kes > 0) AddWeighIn(farmer, kes);
    return farmer;
  }
  // Does not set advance_kind, so its default applies, which the first test expects back as
  // "Agro-Input Store".
  bool Issue(int32_t farmer, double amount, const std::string& ref = "",
             const std::string& items = "1x Dairy Meal 70Kg") {
    record_.voucher_no = "stale";  // a refusal must clear the record
    return db_.IssueAdvance(
        {.farmer_id = farmer, .item_summary = items, .ref_code = ref, .amount_kes = amount},
        record_, error_);
  }
  // The column name is pasted into the SQL text, so it must be a real column of the farmers table.
  double FarmerValue(const std::string& column, int32_t farmer) {
    return QueryReal("SELECT " + column +
                     " AS v FROM farmers WHERE id = " + std::to_string(farmer) + ";");
  }
  // What the caller got back is exactly what a later read of the voucher gives.
  void ExpectSameAsStored(const TInputAdvanceRecord& issued) {
    TInputAdvanceRecord stored;
    ASSERT_TRUE(db_.LoadAdvance(issued.voucher_no, stored));
    EXPECT_EQ(Fields(stored), Fields(issued));
  }

  TInputAdvanceRecord record_;
  std::string error_;
  int farmers_ = 0;
};

// 75% of 10,000 is a cap of 7,500. With 5,000 open only 2,500 is left, so 3,000 is refused, while
// exactly 2,500 is accepted and brings the open amount up to the cap.
TEST_F(AdvanceTest, CapsOpenAdvancesAtTheShareOfAccruedEarnings) {
  const int32_t farmer = FarmerWithAccrued(10000);
  ASSERT_TRUE(Issue(farmer, 5000)) << error_;

  EXPECT_FALSE(Issue(farmer, 3000));
  EXPECT_EQ(error_,
            "ADVANCE-LIMIT SHIELD: Requested KES 3,000.00 exceeds the 75% accrued produce cap "
            "(Accrued: KES 10,000.00, Max Cap: KES 7,500.00, Already Open: KES 5,000.00, "
            "Available: KES 2,500.00).");
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 5000);

  ASSERT_TRUE(Issue(farmer, 2500)) << error_;
  // Number 2, although this was the third request: the refused one used up no voucher number.
  EXPECT_EQ(record_.voucher_no, Voucher(2));
  EXPECT_EQ(record_.ref_code, Voucher(2));  // no reference typed: the voucher is its own
  EXPECT_EQ(record_.advance_kind, "Agro-Input Store");
  EXPECT_EQ(record_.amount_kes, 2500);
  EXPECT_EQ(record_.open_advances_after_kes, 7500);
  EXPECT_EQ(record_.accrued_at_issue_kes, 10000);
  ExpectSameAsStored(record_);
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 7500);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 10000);  // accrued until the payout
  // record_ now holds the second advance, so the first one's reference is read from the table.
  EXPECT_EQ(QueryText("SELECT ref_code AS v FROM input_advances WHERE id = 1;"), Voucher(1));
  ExpectTotalsMatchTables();
}

TEST_F(AdvanceTest, StoresTheVoucherWithTrimmedTextsAndUpperCaseReference) {
  const int32_t farmer = AddFarmer("f-0104", "Route 1", 0, "Jane Wanjiru");
  AddWeighIn(farmer, 1000);
  ASSERT_TRUE(db_.IssueAdvance({.farmer_id = farmer,
                                .advance_kind = "  Cash Advance ",
                                .item_summary = "  2x Dairy Meal 50Kg ",
                                .ref_code = " mp-ab12 ",
                                .amount_kes = 250.5},
                               record_, error_))
      << error_;
  EXPECT_EQ(record_.voucher_no, Voucher(1));
  EXPECT_EQ(record_.farmer_id, farmer);
  // Entered as "f-0104"; the voucher carries the number in upper case and without the dash.
  EXPECT_EQ(record_.farmer_no, "F0104");
  EXPECT_EQ(record_.full_name, "Jane Wanjiru");
  EXPECT_EQ(record_.phone, "+254712345678");
  EXPECT_EQ(record_.advance_kind, "Cash Advance");
  EXPECT_EQ(record_.item_summary, "2x Dairy Meal 50Kg");
  EXPECT_EQ(record_.ref_code, "MP-AB12");
  EXPECT_EQ(record_.amount_kes, 250.5);
  // The time itself varies from run to run, so only its length is checked, that of "2026-01-01
  // 00:00:00".
  EXPECT_EQ(record_.created_at.size(), 19u);
  ExpectSameAsStored(record_);

  TInputAdvanceRecord loaded;
  // Lookup is exact: the lower-case form of a voucher that does exist finds nothing, just like an
  // empty number or one not issued yet. A failed lookup must also leave the record's voucher
  // number empty.
  for (const std::string& absent : {std::string(""), "adv-" + LocalYear() + "-0001", Voucher(2)}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(db_.LoadAdvance(absent, loaded));
    EXPECT_EQ(loaded.voucher_no, "");
  }
}

TEST_F(AdvanceTest, RefusesInOrderAndWritesNothing) {
  const std::string amount = "Advance amount must be greater than KES 0.00.";
  const std::string items =
      "Please specify the Agro-Input items (e.g. 2x Dairy Meal 50Kg) or Advance reason.";
  const std::string duplicate = "DUPLICATE REF GUARD: Reference \"" + Voucher(1) +
                                "\" was already used on " + Voucher(1) + ".";
  const std::string missing = "Selected farmer record was not found.";
  const std::string range = kNumberOutOfRange;
  // 75% of 1,000 is 750, and the 100 already open leaves 650, so 651 is one shilling too much.
  const std::string shield =
      "ADVANCE-LIMIT SHIELD: Requested KES 651.00 exceeds the 75% accrued produce cap (Accrued: "
      "KES 1,000.00, Max Cap: KES 750.00, Already Open: KES 100.00, Available: KES 650.00).";
  const int32_t farmer = FarmerWithAccrued(1000);
  ASSERT_TRUE(Issue(farmer, 100)) << error_;  // its reference is its voucher number
  constexpr int32_t kUnknown = 999;

  struct Case {
    double amount;
    std::string items, ref;
    int32_t farmer;
    const std::string& message;
  };
  // Several rows are wrong in more than one way, and the message shows which check comes first.
  // The amount is judged before the items and the farmer, a duplicate reference before an unknown
  // farmer, and an unknown farmer before the number range. Minus infinity fails as an amount,
  // while NaN and plus infinity get past that check and fail as out of range.
  const Case cases[] = {
      {0, "   ", "", kUnknown, amount},
      {0.009, "Feed", "", farmer, amount},
      {-1, "Feed", "", farmer, amount},
      {-kInf, "Feed", "", farmer, amount},
      {10, "   ", "", farmer, items},
      {10, "Feed", " " + LowerAscii(Voucher(1)) + " ", kUnknown, duplicate},
      {10, "Feed", "", kUnknown, missing},
      {kInf, "Feed", "", kUnknown, missing},
      {kInf, "Feed", "", farmer, range},
      {kNaN, "Feed", "", farmer, range},
      {1e13, "Feed", "", farmer, range},
      {651, "Feed", "", farmer, shield},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("amount " + std::to_string(c.amount) + " ref " + c.ref);
    EXPECT_FALSE(Issue(c.farmer, c.amount, c.ref, c.items));
    EXPECT_EQ(error_, c.message);
    EXPECT_EQ(record_.voucher_no, "");
  }
  // The one row and the KES 100 are those of the advance accepted at the start.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM input_advances;"), 1);
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 100);
  ExpectTotalsMatchTables();
}

TEST_F(AdvanceTest, CapBoundaries) {
  struct Case {
    const char* what;
    // Two percentages, because the cap may change after an advance was opened: pct_when_opened
    // applies while the open amount is issued, pct when the tested amount is.
    double accrued, pct_when_opened, open, pct, amount;
    const char* refusal;  // null when accepted
  };
  // In the last row 75% of 10,000 allowed 7,500 to be opened, and the cap then drops to 5,000. The
  // available amount is reported as 0.00, not as minus 2,500.
  const Case cases[] = {
      {"the whole cap", 1000, 100, 0, 100, 1000, nullptr},
      {"a cent above the cap", 1000, 100, 0, 100, 1000.01,
       "ADVANCE-LIMIT SHIELD: Requested KES 1,000.01 exceeds the 100% accrued produce cap "
       "(Accrued: KES 1,000.00, Max Cap: KES 1,000.00, Already Open: KES 0.00, Available: KES "
       "1,000.00)."},
      {"the smallest amount", 1000, 75, 0, 75, 0.01, nullptr},
      {"nothing accrued", 0, 75, 0, 75, 0.01,
       "ADVANCE-LIMIT SHIELD: Requested KES 0.01 exceeds the 75% accrued produce cap (Accrued: "
       "KES 0.00, Max Cap: KES 0.00, Already Open: KES 0.00, Available: KES 0.00)."},
      {"open above a lowered cap", 10000, 75, 7500, 50, 1,
       "ADVANCE-LIMIT SHIELD: Requested KES 1.00 exceeds the 50% accrued produce cap (Accrued: "
       "KES 10,000.00, Max Cap: KES 5,000.00, Already Open: KES 7,500.00, Available: KES "
       "0.00)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMaxAdvancePct(c.pct_when_opened);
    // A new farmer for each case, so that no balance carries over from the one before.
    const int32_t farmer = FarmerWithAccrued(c.accrued);
    if (c.open > 0) {
      ASSERT_TRUE(Issue(farmer, c.open)) << error_;
    }
    SetMaxAdvancePct(c.pct);
    if (c.refusal) {
      EXPECT_FALSE(Issue(farmer, c.amount));
      EXPECT_EQ(error_, c.refusal);
      EXPECT_EQ(FarmerValue("open_advances_kes", farmer), c.open);
    } else {
      EXPECT_TRUE(Issue(farmer, c.amount)) << error_;
      EXPECT_EQ(FarmerValue("open_advances_kes", farmer), c.open + c.amount);
    }
  }
  ExpectTotalsMatchTables();
}

TEST_F(AdvanceTest, FailureBetweenBalanceAndVoucherLeavesBothUntouched) {
  const int32_t farmer = FarmerWithAccrued(1000);
  ASSERT_TRUE(Issue(farmer, 100)) << error_;
  // Makes the voucher's insert fail. The open balance must still read 100 afterwards, which shows
  // that the balance and the voucher are written together or not at all.
  InjectFailure("INSERT", "input_advances");
  EXPECT_THROW(Issue(farmer, 200), SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM input_advances;"), 1);
  EXPECT_EQ(FarmerValue("open_advances_kes", farmer), 100);
  ExpectTotalsMatchTables();

  RemoveInjectedFailure();
  ASSERT_TRUE(Issue(farmer, 200)) << error_;
  // The failed attempt left no gap in the numbering, and the balance is 100 plus 200, without the
  // failed 200 counted twice.
  EXPECT_EQ(record_.voucher_no, Voucher(2));
  EXPECT_EQ(record_.open_advances_after_kes, 300);
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
