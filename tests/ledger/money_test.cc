/*
 * Pins how amounts, phone numbers and codes are rounded, formatted and spelled. Tables of inputs
 * and expected results are run through static functions of TCoopDB, so no ledger is opened.
 * Results are compared exactly, and the loops stream the input into the failure message to show
 * which row broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ledger/coop_db.h"

namespace zc {
namespace {

// Exact halves go to the even cent: 0.125 is 12.5 cents and gives 12, while 0.015 gives 2. The
// double nearest 2.675 lies slightly below it, yet 2.68 is required, so rounding its exact binary
// value would fail here.
TEST(Money, RoundMoneyGoesToTheEvenCentOnExactHalves) {
  const struct {
    double in, out;
  } cases[] = {{0.125, 0.12},   {2.675, 2.68},        {0.145, 0.14},  {250000.51, 250000.51},
               {1160.0, 1160.0}, {23.2 * 50, 1160.0}, {-0.125, -0.12}, {0.005, 0.0},
               {0.015, 0.02},   {1e12, 1e12}};
  for (const auto& c : cases) EXPECT_EQ(TCoopDB::RoundMoney(c.in), c.out) << c.in;
}

// Rounding has to come before grouping, because 999.999 gains a digit and needs a separator as
// 1,000.00.
TEST(Money, FormatKesGroupsThousandsWithFixedSeparators) {
  const struct {
    double in;
    const char* out;
  } cases[] = {{0, "KES 0.00"},
               {1234.5, "KES 1,234.50"},
               {1250000, "KES 1,250,000.00"},
               {-75, "KES -75.00"},
               {999.999, "KES 1,000.00"},
               {-0.001, "KES 0.00"},  // no negative zero
               {100, "KES 100.00"},
               {123456789012.34, "KES 123,456,789,012.34"}};
  for (const auto& c : cases) EXPECT_EQ(TCoopDB::FormatKES(c.in), c.out) << c.in;
  // The unit is trimmed and set after one space, and that space remains when the unit is empty.
  EXPECT_EQ(TCoopDB::FormatQty(1234.5, " L "), "1,234.50 L");
  EXPECT_EQ(TCoopDB::FormatQty(12, ""), "12.00 ");
  // Values no ledger holds print without grouping rather than reading past the digits.
  EXPECT_EQ(TCoopDB::FormatKES(std::numeric_limits<double>::infinity()), "KES inf");
  EXPECT_EQ(TCoopDB::FormatKES(std::nan("")), "KES nan");
  // The length adds up as 4 for the prefix, 63 digits, 20 separators between groups of three, and
  // 3 for the decimals.
  EXPECT_EQ(TCoopDB::FormatKES(1e62).size(), 4u + 63 + 20 + 3);
}

// The sign is dropped, so -50 reads as fifty, and rounding comes first, so 99.999 reads as one
// hundred. Cents appear as a fraction without a leading zero, and are left out when there are
// none.
TEST(Money, AmountInWords) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "Kenya Shillings Zero Only"},
      {0.5, "Kenya Shillings Zero and 50/100 Only"},
      {0.01, "Kenya Shillings Zero and 1/100 Only"},
      {21, "Kenya Shillings Twenty-One Only"},
      {105, "Kenya Shillings One Hundred Five Only"},
      {110, "Kenya Shillings One Hundred Ten Only"},
      {1015, "Kenya Shillings One Thousand Fifteen Only"},
      {1234.56, "Kenya Shillings One Thousand Two Hundred Thirty-Four and 56/100 Only"},
      {19.99, "Kenya Shillings Nineteen and 99/100 Only"},
      {99.999, "Kenya Shillings One Hundred Only"},
      {1000000, "Kenya Shillings One Million Only"},
      {1001001, "Kenya Shillings One Million One Thousand One Only"},
      {2500000, "Kenya Shillings Two Million Five Hundred Thousand Only"},
      {-50, "Kenya Shillings Fifty Only"},
      {4.995, "Kenya Shillings Five Only"},
      {1999999999.99,
       "Kenya Shillings Nineteen Hundred Ninety-Nine Million Nine Hundred Ninety-Nine Thousand "
       "Nine Hundred Ninety-Nine and 99/100 Only"},
      // From two thousand million upward the millions are named in thousands of millions.
      {2000000000, "Kenya Shillings Two Thousand Million Only"},
      {2500000001, "Kenya Shillings Two Thousand Five Hundred Million One Only"},
      {1e12, "Kenya Shillings One Million Million Only"},
  };
  for (const auto& c : cases) EXPECT_EQ(TCoopDB::AmountInWords(c.in), c.out) << c.in;
  // Values no ledger holds still give a sentence rather than undefined behaviour.
  EXPECT_EQ(TCoopDB::AmountInWords(std::numeric_limits<double>::infinity()),
            "Kenya Shillings Zero Only");
  EXPECT_EQ(TCoopDB::AmountInWords(std::nan("")), "Kenya Shillings Zero Only");
}

// Nine digits beginning with 7 or 1, alone or after 0 or 254, become +254 and those digits. Other
// text is only trimmed: 07123456789 has one digit too many and stays as typed.
TEST(Money, NormalizePhone) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"0712 345 678", "+254712345678"}, {"254712345678", "+254712345678"},
               {"+254 712-345-678", "+254712345678"}, {"712345678", "+254712345678"},
               {"0110 123 456", "+254110123456"}, {"112345678", "+254112345678"},
               {"  no digits  ", "no digits"},      {" 07123456789 ", "07123456789"},
               {"+1 202 555 0100", "+1 202 555 0100"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(TCoopDB::NormalizePhone(c.in), c.out) << c.in;
}

TEST(Money, NormalizeCodeKeepsAsciiLettersAndDigits) {
  EXPECT_EQ(TCoopDB::NormalizeCode("f-01 04"), "F0104");
  EXPECT_EQ(TCoopDB::NormalizeCode("F 01/04"), "F0104");
  EXPECT_EQ(TCoopDB::NormalizeCode("   "), "");
  EXPECT_EQ(TCoopDB::NormalizeCode("w\xC3\xA9-7"), "W7");  // é is dropped
}

TEST(Money, LedgerNumbersAreFiniteAndBounded) {
  EXPECT_TRUE(IsLedgerNumber(0));
  EXPECT_TRUE(IsLedgerNumber(-1e12));
  EXPECT_FALSE(IsLedgerNumber(1.0000001e12));
  EXPECT_FALSE(IsLedgerNumber(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(IsLedgerNumber(std::nan("")));
}

}  // namespace
}  // namespace zc
