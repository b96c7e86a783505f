// Amounts accepted and converted for the payment providers, and two-decimal text.
#include "suite/business/payment_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace zc {
namespace {

TEST(PaymentValuesTest, AcceptsAmountsInRangeAndConvertsToMinorUnitsHalvesToEven) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double amount;
    bool accepted;
    int64_t minor;
  } cases[] = {
      {12.345, true, 1234},  // times 100 is exactly 1234.5: to the even 1234
      {12.355, true, 1236},
      {0.01, true, 1},
      {1234.5, true, 123450},
      {10000000, true, 1000000000},
      {10000000.01, false, 0},
      {1e308, false, 0},
      {inf, false, 0},
      {-inf, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {0, false, 0},
      {-5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(IsChargeableAmount(c.amount), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(MinorUnits(c.amount), c.minor);
    }
  }
}

TEST(PaymentValuesTest, TwoDecimalsIsFixedPointWithAPoint) {
  EXPECT_EQ(TwoDecimals(5), "5.00");
  EXPECT_EQ(TwoDecimals(1234.5), "1234.50");
  EXPECT_EQ(TwoDecimals(0.125), "0.12");  // an exact binary half rounds to even, as printf does
  EXPECT_EQ(TwoDecimals(10000000), "10000000.00");
}

}  // namespace
}  // namespace zc
