// PinThrottle: slows PIN guessing. Per account and client address, five wrong PINs in a row
// lock that pair out for 30 s; each further wrong PIN after a lock-out locks it again for twice
// as long, up to 15 minutes. While locked, every attempt is refused, the right PIN included. A
// right PIN clears the pair. Not thread-safe: used under the suite lock.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace zc {

class PinThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeAttempts = 5;
  static constexpr int kFirstLockSeconds = 30;
  static constexpr int kLongestLockSeconds = 15 * 60;

  // Seconds to wait before another attempt for this account from this address; 0: may try.
  int SecondsLocked(const std::string& account, const std::string& address, Clock::time_point now) const;
  // A wrong PIN; true when it starts a lock-out.
  bool RecordFailure(const std::string& account, const std::string& address, Clock::time_point now);
  void RecordSuccess(const std::string& account, const std::string& address);

 private:
  struct Pair {
    int failures = 0;      // wrong PINs since the last lock-out or success
    int lock_seconds = 0;  // length of the last lock-out; 0 before the first
    Clock::time_point locked_until{};
  };

  static std::string Key(const std::string& account, const std::string& address);
  // Forgets pairs whose last lock-out ended long ago, so the table stays small.
  void Prune(Clock::time_point now);

  std::map<std::string, Pair> pairs_;
};

}  // namespace zc
