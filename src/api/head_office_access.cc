/*
 * Gates the head office routes and opens and closes the sessions that let other computers through.
 * The digest fixed at construction is the switch: while it is empty, loopback clients pass and all
 * others get 403. Sessions and the wrong-key throttle share one mutex.
 */
#include "api/head_office_access.h"

#include <openssl/crypto.h>

#include "api/json_text.h"
#include "platform/sha256.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

namespace {

constexpr const char* kAccount = "head-office";
constexpr const char* kThisComputerOnly =
    "The head office view answers only the computer it runs on. To open it to other computers, "
    "start it with an access key of at least 12 characters in QUORVI_HEAD_OFFICE_KEY.";
constexpr const char* kSignInNeeded = "Sign in with the head office's access key.";
constexpr const char* kWrongKey = "That is not the head office's access key.";

// The staff gate's form of the reply, which the page's shell answers with its sign-in.
ApiReply SignInNeeded(const char* message) {
  const nlohmann::ordered_json body = {{"ok", false}, {"rbacRequired", true}, {"error", message}};
  return {401, body.dump()};
}

}  // namespace

// An 11-character key is stored as "", just like no key, and OpenToOtherComputers tests that
// emptiness.
HeadOfficeAccess::HeadOfficeAccess(const std::string& key)
    : key_digest_(IsUsableKey(key) ? Sha256Hex(key) : "") {}

std::string HeadOfficeAccess::TokenOf(ApiRequest& request) {
  // A query parameter that is present wins even when it is empty; the body is then not consulted.
  if (request.HasParam("_qrv_tok")) return request.Param("_qrv_tok");
  return TextMember(request.JsonBodyOrEmpty(), "_qrvToken");
}

std::optional<ApiReply> HeadOfficeAccess::Refusal(ApiRequest& request) {
  if (IsLoopbackClient(request.client_address)) return std::nullopt;
  if (!OpenToOtherComputers()) return ErrorReply(403, kThisComputerOnly);
  MutexLock lock(mutex_);
  if (sessions_.UserOf(TokenOf(request), StaffSessions::Clock::now())) return std::nullopt;
  return SignInNeeded(kSignInNeeded);
}

ApiReply HeadOfficeAccess::SignIn(ApiRequest& request) {
  if (!OpenToOtherComputers()) {
    if (IsLoopbackClient(request.client_address)) return PlainSuccess();
    return ErrorReply(403, kThisComputerOnly);
  }
  // Hashing gives both sides the same length whatever was typed, so the comparison below stays
  // inside `given`. The early return above matters too: against an empty digest it would compare
  // zero bytes and accept any key.
  const std::string given = Sha256Hex(TextMember(request.JsonBodyOrEmpty(), "key"));
  const auto now = PinThrottle::Clock::now();
  MutexLock lock(mutex_);
  // Asked before the comparison, so during a lockout even the right key is turned away.
  if (const int seconds = throttle_.SecondsLocked(kAccount, request.client_address, now))
    return TryAgainLater("wrong keys", seconds);
  if (CRYPTO_memcmp(given.data(), key_digest_.data(), key_digest_.size()) != 0) {
    throttle_.RecordFailure(kAccount, request.client_address, now);
    return SignInNeeded(kWrongKey);
  }
  throttle_.RecordSuccess(kAccount, request.client_address);
  const nlohmann::ordered_json body = {{"ok", true}, {"token", sessions_.Open(kAccount, now)}};
  return {200, body.dump()};
}

ApiReply HeadOfficeAccess::SignOut(ApiRequest& request) {
  const std::string token = TokenOf(request);
  MutexLock lock(mutex_);
  sessions_.Close(token);
  return PlainSuccess();
}

}  // namespace zc
