// PIN guessing: five free attempts, then lock-outs that double up to fifteen minutes, per account
// and address; a right PIN clears the pair.
#include "suite/staff/pin_throttle.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

using std::chrono::seconds;

TEST(PinThrottle, LocksAfterFiveWrongPinsAndDoublesUpToFifteenMinutes) {
  PinThrottle throttle;
  auto now = PinThrottle::Clock::time_point{} + std::chrono::hours(100);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(throttle.RecordFailure("admin", "10.0.0.9", now));
  EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), 0);
  EXPECT_TRUE(throttle.RecordFailure("Admin", "10.0.0.9", now));  // the account ignores case
  EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), 30);
  EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now + std::chrono::milliseconds(29500)), 1);
  // Other accounts and other addresses are not held up.
  EXPECT_EQ(throttle.SecondsLocked("clerk", "10.0.0.9", now), 0);
  EXPECT_EQ(throttle.SecondsLocked("admin", "127.0.0.1", now), 0);

  int expected = 30;
  for (int lock = 0; lock < 8; ++lock) {
    now += seconds(expected);
    EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), 0);
    EXPECT_TRUE(throttle.RecordFailure("admin", "10.0.0.9", now));  // one wrong PIN locks again
    expected = std::min(expected * 2, 900);
    EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), expected);
  }

  throttle.RecordSuccess("admin", "10.0.0.9");
  EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), 0);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(throttle.RecordFailure("admin", "10.0.0.9", now));
  EXPECT_TRUE(throttle.RecordFailure("admin", "10.0.0.9", now));
  EXPECT_EQ(throttle.SecondsLocked("admin", "10.0.0.9", now), 30);  // back to the first length
}

}  // namespace
}  // namespace zc
