#include "suite/devices/modem_phone.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(NormalisePhoneTest, DialsKenyanAndInternationalForms) {
  const struct {
    const char* typed;
    const char* dialled;
  } cases[] = {
      {"0712 345-678", "+254712345678"},   // local form: the leading 0 becomes +254
      {"254712345678", "+254712345678"},
      {"+254 712 345 678", "+254712345678"},
      {"712345678", "+254712345678"},      // bare nine digits from 7 or 1
      {"112345678", "+254112345678"},
      {"812345678", "+812345678"},         // other nine digits are taken as international
      {"0044 20 7946 0958", "+00442079460958"},
      {"+1 (415) 555-0100", "+14155550100"},
      {"01234", "+01234"},                 // a leading 0 only counts with ten digits
      {"no digits", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalisePhone(c.typed), c.dialled) << c.typed;
}

}  // namespace
}  // namespace zc
