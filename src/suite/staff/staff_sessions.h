// StaffSessions: the signed-in staff, session token to user id, in memory only (a restart signs
// everyone out). Tokens are 12 bytes from the system's CSPRNG, written "QRVSESS-" and 24
// upper-case hexadecimal digits; one unused for 12 hours expires, and a user keeps at most 20,
// the least recently used going first. Not thread-safe: used under the suite lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zc {

class StaffSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kIdleLimit{12};
  static constexpr size_t kMaxPerUser = 20;

  // A new token for the user. Raises std::runtime_error when the CSPRNG fails.
  std::string Open(const std::string& user_id, Clock::time_point now);
  // The user id of a live token (compared ignoring case and surrounding blanks), which counts
  // as a use; nothing for an unknown or expired token.
  std::optional<std::string> UserOf(std::string_view token, Clock::time_point now);
  // Ends the session; an unknown token is ignored.
  void Close(std::string_view token);

 private:
  struct Session {
    std::string user_id;
    Clock::time_point last_used;
  };
  void DropExpired(Clock::time_point now);
  void KeepRoomFor(const std::string& user_id);

  std::unordered_map<std::string, Session> by_token_;  // keyed by the upper-case token
};

}  // namespace zc
