/*
 * Checks paying out a farmer's earnings: open advances are checked off first, then a share
 * retention is kept back, and the rest is paid under a numbered voucher. The fixture sets balances
 * through a second SQLite connection, pays through db_, and compares the returned record, the
 * farmer's row and the stored voucher. The record and error text of the last payout stay in shared
 * fields, so they must be read before the next one. Refusals are expected as false plus a message,
 * database failures as an exception, and neither may change a balance.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <tuple>

#include "platform/local_time.h"
#include "platform/text.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tuple holds references, so the record must outlive it. Two such tuples compare field by
// field with ==; a field left out of this list would go unchecked.
auto Fields(const TFarmerPayoutRecord& r) {
  return std::tie(r.id, r.voucher_no, r.farmer_id, r.farmer_no, r.full_name, r.phone,
                  r.payment_mode, r.ref_code, r.gross_accrued_kes, r.advances_recovered_kes,
                  r.share_retained_kes, r.net_paid_kes, r.shares_after_kes,
                  r.open_advances_after_kes, r.notes, r.created_at);
}

// The three zeros are fixed, so n must be 1 to 9 to give four digits: Voucher("PAY", 1) ends in
// "-0001". The year is read when called, to match numbers issued during the same run.
std::string Voucher(const char* prefix, int n) {
  return std::string(prefix) + "-" + LocalYear() + "-000" + std::to_string(n);
}

// Filled by position in the tables below, so the order matters: {12000, 3000, 1000} is accrued,
// open advances, shares. An empty {} gives zeros.
struct Balances {
  double accrued, open, shares;
};

class PayoutTest : public testing::LedgerTest {
 protected:
  // Writes straight to the file from another connection, so that any balance, including ones
  // no posting can reach (0.009, advances above the earnings), can be set up.
  void ExecElsewhere(const char* sql, std::initializer_list<double> values = {}) {
    // The ASSERT macros return from this helper alone, so after a failed open or prepare the
    // calling test still runs on, already marked as failed.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    // SQLite numbers parameters from 1, hence the increment before use: the first value in the
    // list goes to ?1.
    int index = 0;
    for (double value : values) sqlite3_bind_double(statement, ++index, value);
    // SQLITE_DONE on the first step means the statement returned no row, so this helper suits
    // writes, not SELECTs. The statement is finalized before the close because sqlite3_close
    // refuses a connection that still has one.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(other);
    sqlite3_finalize(statement);
    sqlite3_close(other);
  }
  int32_t FarmerWith(const Balances& b) {
    // The counter gives each farmer in a test a new number, F1, F2 and so on, so a loop can add
    // one per case.
    const int32_t farmer = AddFarmer("F" + std::to_string(++farmers_));
    // The id travels as a double because the helper binds doubles. A double holds any int32_t
    // exactly, and SQLite compares integers and reals by value, so the WHERE still finds the row.
    ExecElsewhere(
        "UPDATE farmers SET accrued_earnings_kes = ?1, open_advances_kes = ?2, shares_kes = ?3"
        " WHERE id = ?4;",
        {b.accrued, b.open, b.shares, static_cast<double>(farmer)});
    return farmer;
  }
  Balances BalancesOf(int32_t farmer) {
    const std::string where = " FROM farmers WHERE id = " + std::to_string(farmer) + ";";
    return {QueryReal("SELECT accrued_earnings_kes AS v" + where),
            QueryReal("SELECT open_advances_kes AS v" + where),
            QueryReal("SELECT shares_kes AS v" + where)};
  }
  // Compares exactly, with no tolerance: a balance that has drifted by a tiny floating-point
  // remainder fails, even if it would print as the same cents.
  void ExpectBalances(int32_t farmer, const Balances& expected) {
    const Balances b = BalancesOf(farmer);
    EXPECT_EQ(b.accrued, expected.accrued);
    EXPECT_EQ(b.open, expected.open);
    EXPECT_EQ(b.shares, expected.shares);
  }
  // Leaves the outcome in record_ and error_, overwriting the previous one. Payment mode and notes
  // keep their defaults; with no retention given, all that is left after advances is paid.
  bool Pay(int32_t farmer, const std::string& ref, double retention = 0) {
    record_.voucher_no = "stale";  // a refusal must clear the record
    return db_.PayoutFarmer({.farmer_id = farmer, .ref_code = ref, .share_retain_kes = retention},
                            record_, error_);
  }
  // What the caller got back is exactly what a later read of the voucher gives.
  void ExpectSameAsStored(const TFarmerPayoutRecord& paid) {
    TFarmerPayoutRecord stored;
    ASSERT_TRUE(db_.LoadPayout(paid.voucher_no, stored));
    EXPECT_EQ(Fields(stored), Fields(paid));
  }

  TFarmerPayoutRecord record_;
  std::string error_;
  int farmers_ = 0;
};

// In the first case 12,000 less 3,000 of advances leaves 9,000; 500 goes to shares (1,000 becomes
// 1,500) and 8,500 is paid. Accrued earnings and open advances both end at zero.
TEST_F(PayoutTest, SettlesAccruedEarningsAfterCheckOffAndRetention) {
  struct Case {
    const char* what;
    Balances before;
    double retention;
    double recovered, retained, net_paid;
    Balances after;
  };
  // The edges: 0.01 is enough to pay out; a retention of 1,999.99 from 2,000 is accepted because
  // 0.01 remains; a retention of -50 counts as 0, so 2,000 - 500 = 1,500 is paid and the shares
  // stay at 100.
  const Case cases[] = {
      {"advances checked off, shares retained",
       {12000, 3000, 1000},
       500,
       3000,
       500,
       8500,
       {0, 0, 1500}},
      {"the smallest payable balance", {0.01, 0, 0}, 0, 0, 0, 0.01, {0, 0, 0}},
      {"retention a cent below the net", {2000, 0, 0}, 1999.99, 0, 1999.99, 0.01, {0, 0, 1999.99}},
      {"a negative retention is none", {2000, 500, 100}, -50, 500, 0, 1500, {0, 0, 100}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t farmer = FarmerWith(c.before);
    // Each case needs its own reference, since one already on record is refused as a duplicate.
    ASSERT_TRUE(Pay(farmer, "REF" + std::to_string(++n), c.retention)) << error_;
    EXPECT_EQ(record_.gross_accrued_kes, c.before.accrued);
    EXPECT_EQ(record_.advances_recovered_kes, c.recovered);
    EXPECT_EQ(record_.share_retained_kes, c.retained);
    EXPECT_EQ(record_.net_paid_kes, c.net_paid);
    EXPECT_EQ(record_.shares_after_kes, c.after.shares);
    EXPECT_EQ(record_.open_advances_after_kes, c.after.open);
    // The parts must add up to the gross with no cent lost. Whole hundredths avoid the error of
    // adding doubles: the third case is 200000 = 0 + 199999 + 1.
    EXPECT_EQ(Hundredths(record_.gross_accrued_kes), Hundredths(record_.advances_recovered_kes) +
                                                         Hundredths(record_.share_retained_kes) +
                                                         Hundredths(record_.net_paid_kes));
    ExpectBalances(farmer, c.after);
    ExpectSameAsStored(record_);
  }
  ExpectTotalsMatchTables();
}

TEST_F(PayoutTest, StoresTheVoucherWithTrimmedTextsAndUpperCaseReference) {
  const int32_t farmer = AddFarmer("f-0104", "Route 1", 0, "Jane Wanjiru");
  // The credit is 23.2 at 50 less the levy of 3: 23.2 x 47 = 1,090.40.
  AddWeighIn(farmer, 25.4, 2.2);  // 23.2 units, 1,090.40 credited
  // The blank payment mode must fall back to "M-Pesa B2C". The reference is trimmed and
  // upper-cased, while the notes are trimmed but keep their case.
  ASSERT_TRUE(db_.PayoutFarmer({.farmer_id = farmer,
                                .payment_mode = "   ",
                                .ref_code = " b2c-xyz9 ",
                                .notes = "  June milk "},
                               record_, error_))
      << error_;
  EXPECT_EQ(record_.voucher_no, Voucher("PAY", 1));
  EXPECT_EQ(record_.farmer_id, farmer);
  EXPECT_EQ(record_.farmer_no, "F0104");
  EXPECT_EQ(record_.full_name, "Jane Wanjiru");
  EXPECT_EQ(record_.phone, "+254712345678");
  EXPECT_EQ(record_.payment_mode, "M-Pesa B2C");
  EXPECT_EQ(record_.ref_code, "B2C-XYZ9");
  EXPECT_EQ(record_.notes, "June milk");
  EXPECT_EQ(record_.net_paid_kes, 1090.4);
  // The time varies from run to run, so just the length is checked: "YYYY-MM-DD HH:MM:SS" has 19
  // characters.
  EXPECT_EQ(record_.created_at.size(), 19u);
  ExpectSameAsStored(record_);
  // The delivered quantity is never reset; it drives the bonus runs.
  EXPECT_EQ(QueryReal("SELECT total_net_qty AS v FROM farmers;"), 23.2);
  ExpectTotalsMatchTables();

  TFarmerPayoutRecord loaded;
  // Lookup is exact: an empty number, the right number in lower case and a number not yet issued
  // all miss, and a miss leaves the record without a voucher number.
  for (const std::string& absent :
       {std::string(""), LowerAscii(Voucher("PAY", 1)), Voucher("PAY", 2)}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(db_.LoadPayout(absent, loaded));
    EXPECT_EQ(loaded.voucher_no, "");
  }
}

TEST_F(PayoutTest, RefusesInOrderAndWritesNothing) {
  // References already on record: an advance, a payout and a paybill receipt stored lower-case.
  const int32_t earlier = FarmerWith({1000, 0, 0});
  TInputAdvanceRecord advance;
  ASSERT_TRUE(db_.IssueAdvance(
      {.farmer_id = earlier, .item_summary = "Feed", .ref_code = "ADV-REF-7", .amount_kes = 100},
      advance, error_))
      << error_;
  ASSERT_TRUE(Pay(earlier, "PAID-1")) << error_;
  ExecElsewhere(
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
      " tx_time) VALUES ('qk55x', '', '', '', 10, '2026-01-01 10:00:00');");

  const std::string reference =
      "Payment reference code (M-Pesa B2C / Bank / FOSA Ref) is required.";
  const auto duplicate = [](const std::string& ref, const std::string& where) {
    return "DUPLICATE REF GUARD: Reference \"" + ref + "\" was already recorded on " + where + ".";
  };
  const std::string missing = "Selected farmer record was not found.";
  const std::string over =
      "OVER-PAYOUT GUARD: Farmer currently has KES 0.00 unpaid accrued produce earnings.";
  const auto retention = [](const std::string& retained, const std::string& net) {
    return "Share capital retention (" + retained +
           ") cannot equal or exceed net earnings after advance check-off (" + net + ").";
  };
  const std::string range = kNumberOutOfRange;

  // With known_farmer false the payout goes to id 999, which no farmer here has, and the balances
  // are not used.
  struct Case {
    bool known_farmer;
    Balances balances;
    std::string ref;
    double retention;
    std::string message;
  };
  // The unknown farmer in the first rows shows that the reference is checked before the farmer is
  // looked up. NEW-1 can repeat because a refusal does not record its reference. Advances above
  // the earnings give a net of 0.00, not -500.50. A retention equal to the net, 2,000 - 500 =
  // 1,500, is refused. Minus infinity is out of range, though an ordinary negative retention
  // counts as none.
  const Case cases[] = {
      {false, {}, "", 0, reference},
      {false, {}, "   ", 0, reference},
      {false, {}, " adv-ref-7 ", 0, duplicate("ADV-REF-7", advance.voucher_no)},
      {false, {}, "paid-1", 0, duplicate("PAID-1", Voucher("PAY", 1))},
      {false, {}, "QK55X", 0, duplicate("QK55X", "M-Pesa-qk55x")},
      {false, {}, "NEW-1", 0, missing},
      {true, {0, 0, 50}, "NEW-1", 0, over},
      {true, {0.009, 0, 50}, "NEW-1", 0, over},
      {true, {2000, 2000, 50}, "NEW-1", 0, retention("KES 0.00", "KES 0.00")},
      {true, {2000, 2500.5, 50}, "NEW-1", 0, retention("KES 0.00", "KES 0.00")},
      {true, {2000, 500, 50}, "NEW-1", 1500, retention("KES 1,500.00", "KES 1,500.00")},
      {true, {2000, 500, 50}, "NEW-1", 1e13, range},
      {true, {2000, 500, 50}, "NEW-1", kInf, range},
      {true, {2000, 500, 50}, "NEW-1", -kInf, range},
      {true, {2000, 500, 50}, "NEW-1", kNaN, range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ref '" + c.ref + "' retention " + std::to_string(c.retention));
    const int32_t farmer = c.known_farmer ? FarmerWith(c.balances) : 999;
    EXPECT_FALSE(Pay(farmer, c.ref, c.retention));
    EXPECT_EQ(error_, c.message);
    EXPECT_EQ(record_.voucher_no, "");
    if (c.known_farmer) ExpectBalances(farmer, c.balances);
  }
  // The one row is the PAID-1 payout made during setup.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM farmer_payouts;"), 1);
  ExpectTotalsMatchTables();
}

// The voucher insert is made to fail, so the balance changes must be undone with it. The retry
// shows that neither the reference nor voucher number 1 was used up: it pays 1,000 - 200 - 100 =
// 700 and raises the shares from 50 to 150.
TEST_F(PayoutTest, FailureBetweenBalancesAndVoucherLeavesBothUntouched) {
  const Balances before = {1000, 200, 50};
  const int32_t farmer = FarmerWith(before);
  InjectFailure("INSERT", "farmer_payouts");
  EXPECT_THROW(Pay(farmer, "B2C-1", 100), SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM farmer_payouts;"), 0);
  ExpectBalances(farmer, before);
  ExpectTotalsMatchTables();

  RemoveInjectedFailure();
  ASSERT_TRUE(Pay(farmer, "B2C-1", 100)) << error_;
  EXPECT_EQ(record_.voucher_no, Voucher("PAY", 1));
  ExpectBalances(farmer, {0, 0, 150});
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
