/*
 * Counts wrong PINs per account and address and turns them into growing lock-outs. Callers ask
 * SecondsLocked before checking a PIN, then report the result through RecordFailure or
 * RecordSuccess; the recording methods do not test for a running lock themselves.
 */
#include "suite/staff/pin_throttle.h"

#include <algorithm>

#include "platform/text.h"

namespace zc {

namespace {
constexpr size_t kPruneAbove = 4096;
}

std::string PinThrottle::Key(const std::string& account, const std::string& address) {
  // Case and outer spaces are folded, so "Ann" and " ann " share one count.
  return LowerAscii(Trim(account)) + "\n" + address;
}

int PinThrottle::SecondsLocked(const std::string& account, const std::string& address,
                               Clock::time_point now) const {
  const auto it = pairs_.find(Key(account, address));
  if (it == pairs_.end() || now >= it->second.locked_until) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.locked_until - now);
  // Rounds up, so 1 ms left still reports 1 second and not 0, which means unlocked.
  return static_cast<int>((left.count() + 999) / 1000);
}

bool PinThrottle::RecordFailure(const std::string& account, const std::string& address,
                                Clock::time_point now) {
  if (pairs_.size() > kPruneAbove) Prune(now);
  Pair& pair = pairs_[Key(account, address)];
  // After a lock-out a single wrong PIN locks again: the free attempts come back only with a
  // right PIN.
  if (++pair.failures < (pair.lock_seconds == 0 ? kFreeAttempts : 1)) return false;
  pair.failures = 0;
  // Successive locks last 30, 60, 120, 240, 480 and then 900 seconds, where doubling to 960 meets
  // the cap.
  pair.lock_seconds = pair.lock_seconds == 0 ? kFirstLockSeconds
                                             : std::min(pair.lock_seconds * 2, kLongestLockSeconds);
  pair.locked_until = now + std::chrono::seconds(pair.lock_seconds);
  return true;
}

void PinThrottle::RecordSuccess(const std::string& account, const std::string& address) {
  pairs_.erase(Key(account, address));
}

void PinThrottle::Prune(Clock::time_point now) {
  // The cutoff lies 1800 seconds back, so a running lock is not dropped.
  const auto forget_before = now - std::chrono::seconds(2 * kLongestLockSeconds);
  std::erase_if(pairs_, [&](const auto& entry) { return entry.second.locked_until < forget_before; });
}

}  // namespace zc
