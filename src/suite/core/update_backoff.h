// UpdateBackoff: how long a failed update download keeps the next one waiting, so that a vendor
// serving a broken file is not downloaded from every minute. The first failure holds downloads
// back 5 minutes and each further failure doubles the wait, up to 6 hours; a success, or a
// manifest offering another version, starts over. Plain value, kept in SuiteState under the
// suite lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zc {

class UpdateBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFirstWait = std::chrono::minutes(5);
  static constexpr Clock::duration kLongestWait = std::chrono::hours(6);

  // Whether `version` may be downloaded at `now`.
  bool MayDownload(std::string_view version, Clock::time_point now) const;
  // The download or verification of `version` failed at `now`.
  void RecordFailure(std::string_view version, Clock::time_point now);
  void RecordSuccess() { *this = UpdateBackoff(); }

 private:
  std::string version_;  // the version whose downloads failed
  int failures_ = 0;     // one after another, of that version
  Clock::time_point next_try_{};
};

}  // namespace zc
