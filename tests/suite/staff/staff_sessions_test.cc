// Session tokens: random and in form, found ignoring case, expiring after 12 idle hours, at
// most 20 per user.
#include "suite/staff/staff_sessions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zc {
namespace {

using Clock = StaffSessions::Clock;
using std::chrono::hours;
using std::chrono::minutes;

TEST(StaffSessions, TokensAreDistinctAndInFormOverManySignIns) {
  StaffSessions sessions;
  const Clock::time_point now = Clock::now();
  const std::regex form("QRVSESS-[0-9A-F]{24}");
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    // 5000 sign-ins over 300 users make 16 or 17 each, below the limit of 20, so no session is
    // pushed out.
    const std::string token = sessions.Open("usr-" + std::to_string(i % 300), now);
    ASSERT_TRUE(std::regex_match(token, form)) << token;
    ASSERT_TRUE(seen.insert(token).second) << "repeated " << token;
  }
  // Every hex digit turns up in every position: nothing is fixed or derived from the user.
  for (size_t pos = 8; pos < 32; ++pos) {
    std::set<char> digits;
    for (const std::string& token : seen) digits.insert(token[pos]);
    EXPECT_EQ(digits.size(), 16u) << "position " << pos;
  }
}

TEST(StaffSessions, LookupIgnoresCaseAndBlanksAndCloseEndsTheSession) {
  StaffSessions sessions;
  const Clock::time_point now = Clock::now();
  const std::string token = sessions.Open("usr-a", now);
  std::string lower = token;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(sessions.UserOf(" " + lower + "\t", now), "usr-a");
  EXPECT_FALSE(sessions.UserOf("", now));
  // One character short of the full 32: a prefix must not match.
  EXPECT_FALSE(sessions.UserOf(token.substr(0, 31), now));
  // Closing by the lower-case spelling ends the same session.
  sessions.Close(lower);
  EXPECT_FALSE(sessions.UserOf(token, now));
}

TEST(StaffSessions, ATokenIdleForTwelveHoursExpiresAndUseKeepsItAlive) {
  StaffSessions sessions;
  Clock::time_point now = Clock::now();
  const std::string used = sessions.Open("usr-a", now);
  const std::string idle = sessions.Open("usr-b", now);
  // Adds up to 33 hours, but with no gap longer than 11, so each lookup must restart the idle
  // time.
  for (int i = 0; i < 3; ++i) {
    now += hours(11);
    EXPECT_EQ(sessions.UserOf(used, now), "usr-a");
  }
  EXPECT_FALSE(sessions.UserOf(idle, now));
  // Exactly 12 idle hours already counts as expired.
  now += hours(12);
  EXPECT_FALSE(sessions.UserOf(used, now));
}

TEST(StaffSessions, AUserKeepsAtMostTwentyTheLeastRecentlyUsedGoingFirst) {
  StaffSessions sessions;
  Clock::time_point now = Clock::now();
  std::vector<std::string> tokens;
  // The minute between sign-ins gives each token its own last use, so it is clear which is the
  // oldest.
  for (int i = 0; i < 20; ++i) tokens.push_back(sessions.Open("usr-a", now += minutes(1)));
  const std::string other = sessions.Open("usr-b", now);
  // This lookup makes tokens[1] the least recently used, so the 21st session below pushes that one
  // out and not tokens[0].
  EXPECT_TRUE(sessions.UserOf(tokens[0], now += minutes(1)));  // the first is now the most recent
  sessions.Open("USR-A", now += minutes(1));                    // the same user, by another case
  EXPECT_TRUE(sessions.UserOf(tokens[0], now));
  EXPECT_FALSE(sessions.UserOf(tokens[1], now));
  for (int i = 2; i < 20; ++i) EXPECT_TRUE(sessions.UserOf(tokens[i], now));
  // Another user's session does not count towards the limit.
  EXPECT_TRUE(sessions.UserOf(other, now));
}

}  // namespace
}  // namespace zc
