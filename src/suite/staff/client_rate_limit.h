// ClientRateLimit: at most N events per client address in any window of the given length
// (a sliding window over each address's recent events). Not thread-safe: used under the suite
// lock.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

namespace zc {

class ClientRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  ClientRateLimit(size_t events, Clock::duration window) : events_(events), window_(window) {}

  // 0 when the event may happen now (it is counted); otherwise the seconds until it may.
  int Take(const std::string& address, Clock::time_point now);

 private:
  const size_t events_;
  const Clock::duration window_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;  // oldest first
};

}  // namespace zc
