// Staff PIN hashes: the slow salted form, the earlier fast form still verifying, and what never
// matches.
#include "suite/staff/pin_hash.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"

namespace zc {
namespace {

TEST(StaffPinHash, NewHashesAreSaltedSlowAndVerify) {
  const std::string a = StaffPinHash(" usr-admin ", " 2468 ");
  const std::string b = StaffPinHash("usr-admin", "2468");
  EXPECT_TRUE(a.starts_with("pbkdf2-sha256$120000$"));
  EXPECT_EQ(a.size(), std::string("pbkdf2-sha256$120000$").size() + 32 + 1 + 64);
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(StaffPinHash("usr-admin", "  "), "");
  struct Case {
    const char* user;
    const char* pin;
    PinCheck expected;
  } cases[] = {
      {"usr-admin", "2468", PinCheck::kRight},
      {" usr-admin", "2468 ", PinCheck::kRight},  // trimmed, as when it was set
      {"usr-admin", "2469", PinCheck::kWrong},
      {"usr-clerk", "2468", PinCheck::kWrong},  // bound to the user
      {"usr-admin", "", PinCheck::kWrong},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyStaffPin("zarvo-coop", c.user, c.pin, a), c.expected) << c.user << "/" << c.pin;
}

TEST(StaffPinHash, TheEarlierFormVerifiesAsOld) {
  const std::string old = LegacyStaffPinHash("zarvo-coop", "usr-admin", "1234");
  // Pinned: the earlier form must keep verifying the PINs stores already hold.
  EXPECT_EQ(old, Sha256Hex("QRVSTAFFPIN1zarvo-coop|usr-admin|1234"));
  EXPECT_EQ(VerifyStaffPin("zarvo-coop", "usr-admin", "1234", old), PinCheck::kRightOldForm);
  EXPECT_EQ(VerifyStaffPin("zarvo-coop", "usr-admin", "1235", old), PinCheck::kWrong);
  EXPECT_EQ(VerifyStaffPin("other-app", "usr-admin", "1234", old), PinCheck::kWrong);
  EXPECT_EQ(LegacyStaffPinHash("zarvo-coop", "usr-admin", " "), "");
}

TEST(StaffPinHash, MalformedStoredHashesNeverMatch) {
  const std::string good = StaffPinHash("u", "1234");
  const std::string salt_and_hash = good.substr(std::string("pbkdf2-sha256$120000$").size());
  for (const std::string& stored :
       {std::string(""), std::string("pbkdf2-sha256$"), "pbkdf2-sha256$0$" + salt_and_hash,
        "pbkdf2-sha256$x$" + salt_and_hash, "pbkdf2-sha256$120000$zz$" + salt_and_hash.substr(33),
        "pbkdf2-sha256$120000$$" + salt_and_hash.substr(33), good + "$extra", good.substr(0, good.size() - 1),
        std::string("not a hash")})
    EXPECT_EQ(VerifyStaffPin("zarvo-coop", "u", "1234", stored), PinCheck::kWrong) << stored;
}

}  // namespace
}  // namespace zc
