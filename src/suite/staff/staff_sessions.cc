/*
 * Keeps the session table for staff sign-ins. Open clears expired sessions, makes room for the
 * user and then adds the new token. UserOf renews a session each time it is used, so the idle
 * limit runs from the last use, not from sign-in.
 */
#include "suite/staff/staff_sessions.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr int kTokenBytes = 12;

std::string RandomToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, kTokenBytes) != 1) throw std::runtime_error("The system's random source failed.");
  return "QRVSESS-" + UpperAscii(LowerHex(bytes, kTokenBytes));
}

}  // namespace

std::string StaffSessions::Open(const std::string& user_id, Clock::time_point now) {
  DropExpired(now);
  KeepRoomFor(user_id);
  std::string token = RandomToken();
  while (by_token_.count(token)) token = RandomToken();
  by_token_.emplace(token, Session{user_id, now});
  return token;
}

std::optional<std::string> StaffSessions::UserOf(std::string_view token, Clock::time_point now) {
  const auto it = by_token_.find(UpperAscii(Trim(token)));
  if (it == by_token_.end()) return std::nullopt;
  // Expiry is checked here too, since the general clearing happens just in Open.
  if (now - it->second.last_used >= kIdleLimit) {
    by_token_.erase(it);
    return std::nullopt;
  }
  it->second.last_used = now;
  return it->second.user_id;
}

void StaffSessions::Close(std::string_view token) { by_token_.erase(UpperAscii(Trim(token))); }

void StaffSessions::DropExpired(Clock::time_point now) {
  std::erase_if(by_token_, [now](const auto& entry) { return now - entry.second.last_used >= kIdleLimit; });
}

// Leaves at most 19 sessions, so the one Open adds next is the 20th. Each round drops the user's
// least recently used one; `oldest` is valid at the erase because the count is then at least 20.
void StaffSessions::KeepRoomFor(const std::string& user_id) {
  while (true) {
    size_t count = 0;
    auto oldest = by_token_.end();
    for (auto it = by_token_.begin(); it != by_token_.end(); ++it) {
      if (!EqualsIgnoreCase(it->second.user_id, user_id)) continue;
      ++count;
      if (oldest == by_token_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (count < kMaxPerUser) return;
    by_token_.erase(oldest);
  }
}

}  // namespace zc
