// How long failed update downloads hold back the next one.
#include "suite/core/update_backoff.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using Clock = UpdateBackoff::Clock;

TEST(UpdateBackoffTest, EachFailureDoublesTheWaitUpToSixHours) {
  UpdateBackoff backoff;
  const Clock::time_point start{};
  EXPECT_TRUE(backoff.MayDownload("1.3.0", start));
  // After the nth failure (each at the moment the wait before it ended), the wait is:
  const Clock::duration waits[] = {minutes(5), minutes(10), minutes(20), minutes(40), minutes(80),
                                   minutes(160), minutes(320), hours(6), hours(6)};
  Clock::time_point now = start;
  for (const Clock::duration wait : waits) {
    backoff.RecordFailure("1.3.0", now);
    EXPECT_FALSE(backoff.MayDownload("1.3.0", now + wait - std::chrono::seconds(1)));
    EXPECT_FALSE(backoff.MayDownload("v1.3", now + wait - std::chrono::seconds(1)));  // same version
    EXPECT_TRUE(backoff.MayDownload("1.3.0", now + wait));
    now += wait;
  }
}

TEST(UpdateBackoffTest, AnotherVersionOrASuccessStartsOver) {
  UpdateBackoff backoff;
  const Clock::time_point start{};
  backoff.RecordFailure("1.3.0", start);
  backoff.RecordFailure("1.3.0", start + minutes(5));
  EXPECT_TRUE(backoff.MayDownload("1.4.0", start + minutes(6)));
  // A failure of the other version waits the first wait again, not the third.
  backoff.RecordFailure("1.4.0", start + minutes(6));
  EXPECT_TRUE(backoff.MayDownload("1.4.0", start + minutes(11)));

  backoff.RecordSuccess();
  EXPECT_TRUE(backoff.MayDownload("1.4.0", start + minutes(6)));
}

}  // namespace
}  // namespace zc
