// The suite's phone rule for modem and mobile-money recipients.
#include "suite/messaging/normalise_phone.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(NormalisePhoneTest, KenyanFormsGetTheCountryCodeOtherDigitsAPlus) {
  const struct {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"0712 345-678", "+254712345678"},
      {"712345678", "+254712345678"},
      {"110345678", "+254110345678"},
      {"254712345678", "+254712345678"},
      {"+44 20 7946 0958", "+442079460958"},
      {"812345678", "+812345678"},  // nine digits not starting 7 or 1
      {"01234", "+01234"},          // a leading 0 only counts with ten digits
      {"n/a", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalisePhone(c.text), c.normalised) << c.text;
}

}  // namespace
}  // namespace zc
