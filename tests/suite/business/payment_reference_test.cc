// Paystack payment references: their form and that none repeats within a second.
#include "suite/business/payment_reference.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/local_time.h"

namespace zc {
namespace {

TEST(PaymentReferenceTest, ReferencesOfOneSecondNeverRepeatAndSpillIntoTheNextSecond) {
  PaymentReferences references;
  const std::time_t now = 1765800000;
  const std::string stamp = FormatLocalTime(now, "%Y%m%d%H%M%S");
  const std::regex form("MERCH_(\\d{14})_(\\d{3})");
  std::set<std::string> seen;
  for (int i = 0; i < PaymentReferences::kSuffixes; ++i) {
    const std::string reference = references.Next(now);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(reference, parts, form)) << reference;
    EXPECT_EQ(parts[1], stamp);
    const int suffix = std::stoi(parts[2]);
    EXPECT_GE(suffix, 100);
    EXPECT_LE(suffix, 998);
    EXPECT_TRUE(seen.insert(reference).second) << reference << " given twice";
  }
  // Every suffix of that second is taken: the next reference belongs to the following second.
  const std::string spilled = references.Next(now);
  EXPECT_EQ(spilled.substr(6, 14), FormatLocalTime(now + 1, "%Y%m%d%H%M%S"));
  EXPECT_FALSE(seen.count(spilled));
  // The clock reaching that second does not hand the spilled suffix out again.
  for (int i = 1; i < PaymentReferences::kSuffixes; ++i) EXPECT_NE(references.Next(now + 1), spilled);
}

}  // namespace
}  // namespace zc
