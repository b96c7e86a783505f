#include "suite/staff/client_rate_limit.h"

#include <algorithm>

namespace zc {

int ClientRateLimit::Take(const std::string& address, Clock::time_point now) {
  // Addresses quiet for a whole window are forgotten, so the table stays small.
  std::erase_if(recent_, [&](const auto& entry) { return now - entry.second.back() >= window_; });
  std::deque<Clock::time_point>& times = recent_[address];
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
  if (times.size() >= events_) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(times.front() + window_ - now);
    return std::max(1, static_cast<int>(wait.count()));
  }
  times.push_back(now);
  return 0;
}

}  // namespace zc
