// HeadOfficeAccess: who may read the head office's view of every centre's books. The computer
// it runs on (a loopback client) always may. Another computer may only once it has signed in with
// the head office's access key (QUORVI_HEAD_OFFICE_KEY, at least 12 characters, compared in
// constant time), which opens a session kept in memory (StaffSessions' tokens and idle limit);
// with no key set, other computers are refused. Five wrong keys in a row from one address lock
// it out as wrong PINs do. Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "platform/mutex.h"
#include "suite/staff/pin_throttle.h"
#include "suite/staff/staff_sessions.h"

namespace zc {

inline constexpr const char* kHeadOfficeKeyVariable = "QUORVI_HEAD_OFFICE_KEY";

class HeadOfficeAccess {
 public:
  static constexpr size_t kMinKeyLength = 12;

  // A key that is not usable leaves the view to this computer alone.
  explicit HeadOfficeAccess(const std::string& key);

  // Whether the key may open the view to other computers: kMinKeyLength characters or more.
  static bool IsUsableKey(const std::string& key) { return key.size() >= kMinKeyLength; }

  bool OpenToOtherComputers() const { return !key_digest_.empty(); }
  // Nothing when the request may read; otherwise the refusal: 403 while no key is set, else 401
  // with "rbacRequired" (the page then asks for the key). The session token is the staff one's
  // `_qrv_tok` query parameter or `_qrvToken` body member.
  std::optional<ApiReply> Refusal(ApiRequest& request);
  // POST "/api/head-office/sign-in" {"key"}: {"ok":true,"token"} or 401, 403 or 429.
  ApiReply SignIn(ApiRequest& request);
  // POST "/api/head-office/sign-out": ends the request's session.
  ApiReply SignOut(ApiRequest& request);

 private:
  static std::string TokenOf(ApiRequest& request);

  const std::string key_digest_;  // SHA-256 of the key, "" when other computers are refused
  Mutex mutex_;
  StaffSessions sessions_ GUARDED_BY(mutex_);
  PinThrottle throttle_ GUARDED_BY(mutex_);
};

}  // namespace zc
