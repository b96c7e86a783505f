/*
 * Turns a run of failed downloads into a waiting time: the failure count sets next_try_, which
 * holds back only the version that failed.
 */
#include "suite/core/update_backoff.h"

#include <algorithm>

#include "suite/core/update_check.h"

namespace zc {

bool UpdateBackoff::MayDownload(std::string_view version, Clock::time_point now) const {
  return failures_ == 0 || CompareVersions(version, version_) != 0 || now >= next_try_;
}

void UpdateBackoff::RecordFailure(std::string_view version, Clock::time_point now) {
  if (failures_ > 0 && CompareVersions(version, version_) != 0) failures_ = 0;
  version_ = version;
  ++failures_;
  Clock::duration wait = kFirstWait;
  // Seven failures give 320 minutes; the eighth reaches 640, which ends the doubling and is cut to
  // 360.
  for (int i = 1; i < failures_ && wait < kLongestWait; ++i) wait *= 2;
  next_try_ = now + std::min(wait, kLongestWait);
}

}  // namespace zc
