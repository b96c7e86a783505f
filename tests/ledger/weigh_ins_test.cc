/*
 * Tests the posting of a delivery from the typed weights to the stored ticket: net quantity, rate,
 * levy, amount credited, ticket number and the farmer's running totals. The fixture posts through
 * one helper, and the tests compare the record handed back with a fresh load of the ticket, the
 * farmer's row and the table totals. Refused input returns false with a message, while a database
 * failure throws; in both cases neither the ticket nor the farmer's totals may change.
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

// Ties the fields into one tuple of references, so that two records compare in a single check. A
// field left out here would go unchecked wherever stored and posted records are compared.
auto Fields(const TWeighInRecord& r) {
  return std::tie(r.id, r.ticket_no, r.farmer_id, r.farmer_no, r.full_name, r.phone, r.route_zone,
                  r.delivery_date, r.session_name, r.quality_grade, r.quality_metric,
                  r.gross_weight, r.tare_weight, r.net_qty, r.rate_per_unit_kes, r.gross_value_kes,
                  r.levy_kes, r.net_credited_kes, r.cumulative_qty_after, r.accrued_after_kes,
                  r.notes, r.created_at, r.weight_source);
}

// Pads to four digits for n from 1 to 99: 2 gives "-0002" and 12 gives "-0012".
std::string Ticket(int n) {
  return "WGH-" + LocalYear() + (n < 10 ? "-000" : "-00") + std::to_string(n);
}

// Dairy defaults: base rate 50, levy 3 per unit.
class WeighInTest : public testing::LedgerTest {
 protected:
  // The result and the message land in record_ and error_, which the next post overwrites, so a
  // test must check them before it posts again.
  bool Post(int32_t farmer, const std::string& grade, double gross, double tare,
            double custom_rate = 0, bool from_scale = false) {
    record_.ticket_no = "stale";  // a refusal must clear the record
    return db_.RecordWeighIn({.farmer_id = farmer,
                              .quality_grade = grade,
                              .gross_weight = gross,
                              .tare_weight = tare,
                              .custom_rate_kes = custom_rate,
                              .weight_from_scale = from_scale},
                             record_, error_);
  }
  // What the caller got back is exactly what a later read of the ticket gives.
  void ExpectSameAsStored(const TWeighInRecord& posted) {
    TWeighInRecord stored;
    ASSERT_TRUE(db_.LoadWeighIn(posted.ticket_no, stored));
    EXPECT_EQ(Fields(stored), Fields(posted));
  }
  // The column name is pasted into the SQL text, so pass only a literal name from the farmers
  // table.
  double FarmerValue(const std::string& column, int32_t farmer) {
    return QueryReal("SELECT " + column +
                     " AS v FROM farmers WHERE id = " + std::to_string(farmer) + ";");
  }

  TWeighInRecord record_;
  std::string error_;
};

// Money and quantities are compared with ==, so each result must be the very double nearest to its
// two-decimal value; a leftover error from binary arithmetic would fail the check.
TEST_F(WeighInTest, PricesByGradeOrTypedRateLessTheCappedLevy) {
  struct Case {
    const char* grade;
    double gross, tare, custom_rate;
    const char* stored_grade;
    double net, rate, gross_value, levy, credited;
  };
  // First row: 25.4 - 2.2 = 23.2 net, times 50 is 1160, less a levy of 23.2 * 3 = 69.6, leaves
  // 1090.4. GRADE_B pays 85% of the base rate, 42.5, while GRADE_C and GRADE_REJECT pay it in
  // full. An empty grade counts as GRADE_A. At a rate of 0.01 the value is 0.232, stored as 0.23,
  // and the levy takes all of it. The last row has the smallest net, 0.01, worth 0.5 less 0.03.
  const Case cases[] = {
      {"GRADE_A", 25.4, 2.2, 0, "GRADE_A", 23.2, 50, 1160, 69.6, 1090.4},
      {"GRADE_B", 25.4, 2.2, 0, "GRADE_B", 23.2, 42.5, 986, 69.6, 916.4},
      // The levy is capped at the gross value: nothing is credited.
      {"GRADE_A", 25.4, 2.2, 2, "GRADE_A", 23.2, 2, 46.4, 46.4, 0},
      {"  grade_b ", 25.4, 2.2, 0, "GRADE_B", 23.2, 42.5, 986, 69.6, 916.4},
      {"GRADE_C", 25.4, 2.2, 0, "GRADE_C", 23.2, 50, 1160, 69.6, 1090.4},
      {"", 25.4, 2.2, 0, "GRADE_A", 23.2, 50, 1160, 69.6, 1090.4},
      {"GRADE_REJECT", 25.4, 2.2, 0, "GRADE_REJECT", 23.2, 50, 1160, 69.6, 1090.4},
      // A typed rate of 0.009 counts as none; 0.01 overrides the grade rule.
      {"GRADE_B", 25.4, 2.2, 0.009, "GRADE_B", 23.2, 42.5, 986, 69.6, 916.4},
      {"GRADE_B", 25.4, 2.2, 0.01, "GRADE_B", 23.2, 0.01, 0.23, 0.23, 0},
      {"GRADE_A", 10, 9.99, 0, "GRADE_A", 0.01, 50, 0.5, 0.03, 0.47},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grade) + " custom rate " + std::to_string(c.custom_rate));
    // A new farmer for each row starts from zero, so the running totals must equal that single
    // delivery.
    const int32_t farmer = AddFarmer("F" + std::to_string(++n));
    ASSERT_TRUE(Post(farmer, c.grade, c.gross, c.tare, c.custom_rate)) << error_;
    EXPECT_EQ(record_.quality_grade, c.stored_grade);
    EXPECT_EQ(record_.gross_weight, c.gross);
    EXPECT_EQ(record_.tare_weight, c.tare);
    EXPECT_EQ(record_.net_qty, c.net);
    EXPECT_EQ(record_.rate_per_unit_kes, c.rate);
    EXPECT_EQ(record_.gross_value_kes, c.gross_value);
    EXPECT_EQ(record_.levy_kes, c.levy);
    EXPECT_EQ(record_.net_credited_kes, c.credited);
    EXPECT_EQ(record_.cumulative_qty_after, c.net);
    EXPECT_EQ(record_.accrued_after_kes, c.credited);
    EXPECT_EQ(FarmerValue("total_net_qty", farmer), c.net);
    EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), c.credited);
    ExpectSameAsStored(record_);
  }
  ExpectTotalsMatchTables();
}

// The farmer's details on the ticket come from the farmer's record, where "f-0104" was stored as
// "F0104", and the typed texts are trimmed. The second, equal delivery doubles the snapshots: 2 *
// 23.2 = 46.4 and 2 * 1090.4 = 2180.8.
TEST_F(WeighInTest, StoresNumberedTicketsAndAccumulatesTheFarmer) {
  const int32_t farmer = AddFarmer("f-0104", "Route 7", 0, "Jane Wanjiru");
  ASSERT_TRUE(db_.RecordWeighIn({.farmer_id = farmer,
                                 .delivery_date = " 2026-03-01 ",
                                 .session_name = " Evening PM ",
                                 .quality_grade = "GRADE_A",
                                 .quality_metric = " 84 LR ",
                                 .gross_weight = 25.4,
                                 .tare_weight = 2.2,
                                 .notes = "  first can "},
                                record_, error_))
      << error_;
  EXPECT_EQ(record_.ticket_no, Ticket(1));
  EXPECT_EQ(record_.farmer_id, farmer);
  EXPECT_EQ(record_.farmer_no, "F0104");
  EXPECT_EQ(record_.full_name, "Jane Wanjiru");
  EXPECT_EQ(record_.phone, "+254712345678");
  EXPECT_EQ(record_.route_zone, "Route 7");
  EXPECT_EQ(record_.delivery_date, "2026-03-01");
  EXPECT_EQ(record_.session_name, "Evening PM");
  EXPECT_EQ(record_.quality_metric, "84 LR");
  EXPECT_EQ(record_.notes, "first can");
  EXPECT_EQ(record_.created_at.size(), 19u);
  ExpectSameAsStored(record_);

  // Missing date and session take today and the morning session; the snapshots accumulate.
  ASSERT_TRUE(Post(farmer, "GRADE_A", 25.4, 2.2)) << error_;
  EXPECT_EQ(record_.ticket_no, Ticket(2));
  EXPECT_EQ(record_.delivery_date, LocalDate());
  EXPECT_EQ(record_.session_name, "Morning AM");
  EXPECT_EQ(record_.cumulative_qty_after, 46.4);
  EXPECT_EQ(record_.accrued_after_kes, 2180.8);
  ExpectSameAsStored(record_);
  EXPECT_EQ(FarmerValue("total_net_qty", farmer), 46.4);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 2180.8);
  ExpectTotalsMatchTables();
}

// The weights are rounded before they are subtracted: 25.404 becomes 25.4 and 2.196 becomes 2.2,
// so the net is 23.2. Subtracting first would give 23.208, stored as 23.21, and the ticket would
// no longer add up.
TEST_F(WeighInTest, NetIsTheDifferenceOfTheWeightsAsStored) {
  const int32_t farmer = AddFarmer("F1");
  ASSERT_TRUE(Post(farmer, "GRADE_A", 25.404, 2.196)) << error_;
  EXPECT_EQ(record_.gross_weight, 25.4);
  EXPECT_EQ(record_.tare_weight, 2.2);
  EXPECT_EQ(record_.net_qty, 23.2);
}

// The checks run in a fixed order: grade, gross weight, tare, gross against tare, farmer, and
// number range last. The first row breaks several rules at once and must report the grade.
TEST_F(WeighInTest, RefusesInOrderAndWritesNothing) {
  const std::string shield =
      "QUALITY SHIELD: Rejected / adulterated produce cannot enter the clean bulk tank or silo.";
  const std::string gross = "Gross scale weight must be greater than zero.";
  const std::string tare = "Container / can tare weight cannot be negative.";
  const std::string exceed = "Gross scale weight must exceed the container tare weight.";
  const std::string missing = "Selected farmer record was not found.";
  const std::string range = kNumberOutOfRange;
  const int32_t farmer = AddFarmer("F1");
  // One good delivery gives the farmer totals other than zero, so a refused post that reset them
  // or added to them would show in the final checks.
  AddWeighIn(farmer, 25.4, 2.2);
  constexpr int32_t kUnknown = 999;

  struct Case {
    const char* grade;
    double gross, tare, custom_rate;
    int32_t farmer;
    const std::string& message;
  };
  // 1e308 with an unknown farmer reports the farmer, and with a known one the range, which fixes
  // the order of those two. The NaN rows must reach the range check as well: every ordered
  // comparison with NaN is false, so the earlier checks have to let it through and not report a
  // wrong weight.
  const Case cases[] = {
      {"rejected", 0, -1, 0, kUnknown, shield},
      {"REJECT", 25, 2, 0, farmer, shield},
      {" Reject-Watered ", 25, 2, 0, farmer, shield},
      {"GRADE_A", 0, -1, 0, farmer, gross},
      {"GRADE_A", -5, 0, 0, farmer, gross},
      {"GRADE_A", 10, -0.01, 0, farmer, tare},
      {"GRADE_A", 10, 10, 0, farmer, exceed},
      {"GRADE_A", 10, 12, 0, farmer, exceed},
      // Apart by more than 0.009 as typed, but equal to the cent as they would be stored.
      {"GRADE_A", 10.0049, 9.9951, 0, farmer, exceed},
      {"GRADE_A", 25, 2, 0, kUnknown, missing},
      {"GRADE_A", 1e308, 0, 0, kUnknown, missing},
      {"GRADE_A", 1e308, 0, 0, farmer, range},
      {"GRADE_A", kInf, 0, 0, farmer, range},
      {"GRADE_A", kNaN, 0, 0, farmer, range},
      {"GRADE_A", 10, kNaN, 0, farmer, range},
      {"GRADE_A", 10, 0, kInf, farmer, range},
      {"GRADE_A", 10, 0, kNaN, farmer, range},
      {"GRADE_A", 10, 0, -1e13, farmer, range},
      // Every input in range, but the gross value (5e12) is not.
      {"GRADE_A", 1e11, 0, 0, farmer, range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grade) + " gross " + std::to_string(c.gross) + " tare " +
                 std::to_string(c.tare) + " rate " + std::to_string(c.custom_rate));
    EXPECT_FALSE(Post(c.farmer, c.grade, c.gross, c.tare, c.custom_rate));
    EXPECT_EQ(error_, c.message);
    // Post put "stale" here beforehand, so an empty number means that the refusal itself cleared
    // the record.
    EXPECT_EQ(record_.ticket_no, "");
  }
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins;"), 1);
  EXPECT_EQ(FarmerValue("total_net_qty", farmer), 23.2);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 1090.4);
  ExpectTotalsMatchTables();
}

// The first delivery leaves 23.2 and 1090.4 on the farmer. After the failed insert both must still
// read the same, since a total raised without its ticket could never be matched to a delivery.
TEST_F(WeighInTest, FailureBetweenBalanceAndTicketLeavesBothUntouched) {
  const int32_t farmer = AddFarmer("F1");
  AddWeighIn(farmer, 25.4, 2.2);
  InjectFailure("INSERT", "weigh_ins");
  EXPECT_THROW(Post(farmer, "GRADE_A", 25.4, 2.2), SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins;"), 1);
  EXPECT_EQ(FarmerValue("total_net_qty", farmer), 23.2);
  EXPECT_EQ(FarmerValue("accrued_earnings_kes", farmer), 1090.4);
  ExpectTotalsMatchTables();

  RemoveInjectedFailure();
  ASSERT_TRUE(Post(farmer, "GRADE_A", 25.4, 2.2)) << error_;
  // The failed post used up no number, so the sequence has no gap.
  EXPECT_EQ(record_.ticket_no, Ticket(2));
  EXPECT_EQ(record_.accrued_after_kes, 2180.8);
  ExpectTotalsMatchTables();
}

// Scale and typed weights each get a row in weigh_in_sources; a reversal gets none and loads with
// an empty source.
TEST_F(WeighInTest, KeepsWhereTheGrossWeightCameFromInTheSameTransaction) {
  const int32_t farmer = AddFarmer("F1");
  ASSERT_TRUE(Post(farmer, "GRADE_A", 25.4, 2.2, 0, true)) << error_;
  EXPECT_EQ(record_.weight_source, "scale");
  ExpectSameAsStored(record_);
  ASSERT_TRUE(Post(farmer, "GRADE_A", 10, 0)) << error_;
  EXPECT_EQ(record_.weight_source, "typed");
  ExpectSameAsStored(record_);

  TWeighInRecord reversal;
  ASSERT_TRUE(db_.ReverseWeighIn(record_.ticket_no, "Wrong can", reversal, error_)) << error_;
  ExpectSameAsStored(reversal);
  EXPECT_EQ(reversal.weight_source, "");

  // This time the source row fails after valid input. Three weigh-ins (scale, typed and reversal)
  // and two sources must remain, so the ticket was undone together with its source.
  InjectFailure("INSERT", "weigh_in_sources");
  EXPECT_THROW(Post(farmer, "GRADE_A", 5, 0, 0, true), SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins;"), 3);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_in_sources;"), 2);
  ExpectTotalsMatchTables();
}

// The ticket's quantities stay as posted, but name and route are read from the farmer's present
// record, so a later change shows on old tickets.
TEST_F(WeighInTest, LoadFindsTheExactTicketWithTheFarmerAsNow) {
  const int32_t farmer = AddFarmer("F1", "Route 1", 0, "Old Name");
  AddWeighIn(farmer, 25.4, 2.2);
  AddFarmer("F1", "Route 9", 0, "New Name");  // updates the same farmer

  TWeighInRecord loaded;
  ASSERT_TRUE(db_.LoadWeighIn(" " + Ticket(1) + " ", loaded));
  EXPECT_EQ(loaded.full_name, "New Name");
  EXPECT_EQ(loaded.route_zone, "Route 9");
  EXPECT_EQ(loaded.net_qty, 23.2);

  // Blanks around a number are ignored, as the load above shows, but letter case is not: the
  // lower-case form finds nothing. Ticket 2 was not issued. On the first pass the record still
  // holds ticket 1, so a failed load has to clear it.
  for (const std::string& absent :
       {std::string(""), std::string("   "), LowerAscii(Ticket(1)), Ticket(2)}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(db_.LoadWeighIn(absent, loaded));
    EXPECT_EQ(loaded.ticket_no, "");
  }
}

}  // namespace
}  // namespace zc
