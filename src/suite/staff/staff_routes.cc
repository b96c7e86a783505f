/*
 * Serves the staff routes, each working from a snapshot of the store. A route that changes the
 * store holds the staff writes lock while it takes the snapshot, edits a copy and saves it, so
 * that no other route's change is lost in between. Sessions and PIN counters live under the suite
 * lock, which the helpers take for moments, inside the writes lock where both are held. Sign-in
 * and the admin PIN check share the same throttle, so wrong PINs on either count against the same
 * account and client address.
 */
#include "suite/staff/staff_routes.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/staff/pin_hash.h"
#include "suite/staff/staff_access.h"
#include "suite/staff/staff_config.h"

namespace zc {

namespace {

using Clock = std::chrono::steady_clock;

ApiReply TooManyWrongPins(int seconds) {
  return TryAgainLater("wrong PINs", seconds);
}

ApiReply SignInRequired() {
  StoreJson body = StoreJson::object();
  body["ok"] = false;
  body["rbacRequired"] = true;
  body["error"] = "Please sign in with your staff account to perform this action.";
  return StoreReply(401, body);
}

// A body that cannot be used reads as an empty one, so callers test for blank text and need no
// error path.
std::string BodyTrimmed(ApiRequest& request, const char* key) {
  return Trim(TextMember(request.JsonBodyOrEmpty(), key));
}

bool AccessOn(const StoreJson& store) { return StoreBool(store, "enabled", false); }

// A hash of blanks counts as no PIN, so every test for a missing PIN goes through this.
std::string TrimmedHash(const StoreJson& user) { return Trim(StoreString(user, "pinHash", "")); }

// The throttle counts wrong PINs per account, whichever of its names was typed.
std::string ThrottleAccount(const StoreJson& user) { return LowerAscii(Trim(StoreString(user, "id", ""))); }

// Zero means not locked, which lets callers use the result as a condition.
int SecondsLocked(TQuorviManager& suite, const StoreJson& user, const std::string& address) {
  MutexLock lock(suite.Lock());
  return suite.Staff().pin_throttle.SecondsLocked(ThrottleAccount(user), address, Clock::now());
}

// Counts a wrong PIN; when it starts a lock-out, the one audit entry for it is added to `store`
// and true returned.
bool CountWrongPin(TQuorviManager& suite, StoreJson& store, const StoreJson& user, const std::string& address,
                   const char* what) {
  int seconds = 0;
  {
    // The block ends the suite lock before the audit text is built. The failure and the remaining
    // seconds are read under one lock, so no other request can change the counter between them.
    MutexLock lock(suite.Lock());
    PinThrottle& throttle = suite.Staff().pin_throttle;
    if (!throttle.RecordFailure(ThrottleAccount(user), address, Clock::now())) return false;
    seconds = throttle.SecondsLocked(ThrottleAccount(user), address, Clock::now());
  }
  // This changes just the caller's copy of the store; the entry is lost unless the caller saves it
  // when true is returned.
  AppendAudit(store, ActorName(user, StoreString(user, "id", "")),
              std::string(what) + " blocked: " + std::to_string(PinThrottle::kFreeAttempts) +
                  " wrong PINs from " + address + ", locked for " + std::to_string(seconds) + " seconds");
  return true;
}

void CountRightPin(TQuorviManager& suite, const StoreJson& user, const std::string& address) {
  MutexLock lock(suite.Lock());
  suite.Staff().pin_throttle.RecordSuccess(ThrottleAccount(user), address);
}

// The cast is sound because the store passed in is itself not const. The pointer leads into that
// store and is nullptr for an unknown key.
StoreJson* FindUserToChange(StoreJson& store, const std::string& key) {
  return const_cast<StoreJson*>(FindStaffUser(store, key));
}

}  // namespace

// Answers with or without a session. The token is taken from "_qrv_tok" and, when that is blank,
// from "token".
ApiReply GetStaffConfig(TQuorviManager& suite, ApiRequest& request) {
  std::string token = Trim(QueryParam(request.query, "_qrv_tok"));
  if (token.empty()) token = Trim(QueryParam(request.query, "token"));
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  return StoreReply(200, StaffConfigView(*snapshot.store, SessionUser(suite, *snapshot.store, token), token));
}

ApiReply PostStaffLogin(TQuorviManager& suite, ApiRequest& request) {
  std::string key = BodyTrimmed(request, "userId");
  if (key.empty()) key = BodyTrimmed(request, "username");
  const std::string pin = BodyTrimmed(request, "pin");
  const std::string& address = request.client_address;
  {
    // A locked-out guesser is answered without waiting for the sign-ins under way.
    const StaffSnapshot snapshot = CurrentStaffStore(suite);
    if (const StoreJson* user = FindStaffUser(*snapshot.store, key))
      if (const int seconds = SecondsLocked(suite, *user, address)) return TooManyWrongPins(seconds);
  }
  // Held until the reply is ready, PIN check included, so sign-ins run one at a time. The store is
  // read again below because it may have changed during the wait.
  MutexLock writes(suite.StaffWrites());
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  const StoreJson& store = *snapshot.store;
  const StoreJson* user = FindStaffUser(store, key);
  if (!user) return ErrorReply(404, "User account not found.");
  if (!IsActiveUser(*user))
    return ErrorReply(403, "This staff account is currently suspended. Contact your administrator.");
  // Asked a second time because sign-ins that held the lock before this one may have started a
  // lock-out since the first look.
  if (const int seconds = SecondsLocked(suite, *user, address)) return TooManyWrongPins(seconds);

  const std::string id = Trim(StoreString(*user, "id", ""));
  const std::string actor = ActorName(*user, key);
  const std::string stored = TrimmedHash(*user);
  // An account without a hash can sign in just while access is off. The next step then counts as
  // right whatever PIN was sent, as there is nothing to compare it with.
  if (stored.empty() && AccessOn(store))
    return ErrorReply(401, "This account has no PIN yet. Ask your administrator to set one before signing in.");
  const PinCheck check = stored.empty() ? PinCheck::kRight : VerifyStaffPin(suite.AppSlug(), id, pin, stored);

  StoreJson changed = store;
  if (check == PinCheck::kWrong) {
    // A wrong PIN is normally kept in the throttle alone. The store is written when the failure
    // starts a lock-out, so repeated guesses do not fill the audit log.
    if (CountWrongPin(suite, changed, *user, address, "Failed PIN sign-in attempt"))
      SaveStaffStore(suite, std::move(changed));
    return ErrorReply(401, "Incorrect PIN. Please try again.");
  }
  CountRightPin(suite, *user, address);
  StoreJson* signed_in = FindUserToChange(changed, key);  // the same element as `user`, in the copy
  // The typed PIN has just proved right and is at hand in plain form, so a hash in the old form is
  // replaced now, in the same save as the audit entry.
  if (check == PinCheck::kRightOldForm) (*signed_in)["pinHash"] = StaffPinHash(id, pin);
  AppendAudit(changed, actor, "Signed in (" + StoreString(*user, "roleId", "staff") + ")");
  // Copied before the save, because signed_in points into the store that is moved away next.
  StoreJson user_view = *signed_in;
  SaveStaffStore(suite, std::move(changed));

  const std::string token = OpenSession(suite, StoreString(user_view, "id", id));
  // Read again so that the reply shows the store as saved, with this sign-in in its audit log.
  const StaffSnapshot saved = CurrentStaffStore(suite);
  StoreJson reply = StoreJson::object();
  reply["ok"] = true;
  reply["token"] = token;
  reply["user"] = ClientUser(user_view);
  reply["config"] = StaffConfigView(*saved.store, SessionUser(suite, *saved.store, token), token);
  return StoreReply(200, reply);
}

ApiReply PostStaffLogout(TQuorviManager& suite, ApiRequest& request) {
  const std::string token = BodyTrimmed(request, "token");
  {
    // The audit entry comes before the session is closed, since the token is what leads to the
    // user's name. An unknown token adds no entry and the call still succeeds.
    MutexLock writes(suite.StaffWrites());
    const StaffSnapshot snapshot = CurrentStaffStore(suite);
    if (const StoreJson* user = SessionUser(suite, *snapshot.store, token)) {
      StoreJson changed = *snapshot.store;
      AppendAudit(changed, ActorName(*user, "Staff"), "Signed out / locked workstation");
      SaveStaffStore(suite, std::move(changed));
    }
  }
  MutexLock lock(suite.Lock());
  suite.Staff().sessions.Close(token);
  return PlainSuccess();
}

ApiReply PostStaffAudit(TQuorviManager& suite, ApiRequest& request) {
  const std::string token = BodyTrimmed(request, "token");
  const std::string event = BodyTrimmed(request, "event");
  if (event.empty()) return PlainSuccess();
  // The limit is applied before the writes lock is taken and the store copied, so a flood of
  // events is turned away cheaply. Blank events returned above do not count towards it.
  if (std::optional<ApiReply> refused =
          RefuseOverLimit(suite, suite.Staff().audit_events, request.client_address, "audit events"))
    return *refused;

  MutexLock writes(suite.StaffWrites());
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  const StoreJson* user = SessionUser(suite, *snapshot.store, token);
  if (!user && AccessOn(*snapshot.store)) return SignInRequired();
  StoreJson changed = *snapshot.store;
  // The session's user is named when there is one. The name in the body is used just with access
  // off, because the check above has refused such callers otherwise.
  AppendAudit(changed, user ? ActorName(*user, "Staff") : BodyTrimmed(request, "actor"), event);
  SaveStaffStore(suite, std::move(changed));
  return PlainSuccess();
}

namespace {

constexpr const char* kSaveDenied = "Administrator permission or Admin PIN is required to update users and roles.";

ApiReply SaveDenied() {
  StoreJson body = StoreJson::object();
  body["ok"] = false;
  body["rbacDenied"] = true;
  body["error"] = kSaveDenied;
  return StoreReply(403, body);
}

// Who may save: the outcome of checking the admin PIN against every account that manages users.
struct AdminPinCheck {
  const StoreJson* user = nullptr;  // the first account the PIN is right for
  int seconds_locked = 0;           // every such account is locked out for this client
  bool lock_out_started = false;    // the audit entry for it is in `store`
};

// Tries the PIN on each active account that manages users and has a hash. Failures are gathered
// and counted after the loop: if accounts A and B qualify and the PIN is B's, A fails, B matches,
// and nothing is counted against A. The returned user points into `old`, which must outlive the
// result.
AdminPinCheck CheckAdminPin(TQuorviManager& suite, const StoreJson& old, StoreJson& store,
                            const std::string& pin, const std::string& address) {
  AdminPinCheck result;
  std::vector<const StoreJson*> tried;
  const auto users = old.find("users");
  if (users == old.end() || !users->is_array()) return result;
  for (const StoreJson& user : *users) {
    const StoreJson* candidate = &user;
    if (!user.is_object() || !IsActiveUser(user) || !StaffCan(old, candidate, "canManageUsers") ||
        TrimmedHash(user).empty())
      continue;
    // A locked account is passed over without checking the PIN, but the others are still tried, so
    // one lock-out does not shut out every administrator.
    if (const int seconds = SecondsLocked(suite, *candidate, address)) {
      result.seconds_locked = std::max(result.seconds_locked, seconds);
      continue;
    }
    tried.push_back(candidate);
    const std::string id = Trim(StoreString(*candidate, "id", ""));
    if (VerifyStaffPin(suite.AppSlug(), id, pin, TrimmedHash(*candidate)) != PinCheck::kWrong) {
      CountRightPin(suite, *candidate, address);
      result.user = candidate;
      return result;
    }
  }
  // The wait is reported just when no account could be tried. With A locked for 40 seconds and B
  // for 25 the result is 40; with A locked and B tried and wrong it is 0, and the caller answers
  // with a plain denial.
  if (!tried.empty()) result.seconds_locked = 0;
  // The |= does not short-circuit, so each tried account has its failure counted even after one
  // has started a lock-out.
  for (const StoreJson* candidate : tried)
    result.lock_out_started |= CountWrongPin(suite, store, *candidate, address, "Wrong Admin PIN");
  return result;
}

struct NewUsers {
  StoreJson users = StoreJson::array();
  int active_administrators = 0;
  bool an_administrator_has_pin = false;
  std::string clashing_username;   // a username that is another user's id
  std::string administrator_without_pin;  // an active admin or full-access user without a PIN
};

// Turns the users sent, or the old ones, into the list to store, and gathers what the caller needs
// to accept or refuse it. Nothing is refused here. `roles_store` holds the new roles, so full
// access is judged by the roles about to be saved.
NewUsers BuildUsers(const StoreJson& old, const StoreJson& roles_store, const StoreJson& source) {
  NewUsers out;
  const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  for (size_t i = 0; i < source.size(); ++i) {
    if (!source[i].is_object()) continue;
    StoreJson user = source[i];
    std::string id = Trim(StoreString(user, "id", ""));
    if (id.empty()) {
      // The index keeps ids made in one save apart: entries 0 and 2 at tick 5000 become
      // "usr-5000-0" and "usr-5000-2".
      id = "usr-" + std::to_string(tick) + "-" + std::to_string(i);
      user["id"] = id;
    }
    // Taken out before the user is stored, so the PIN itself is never written, just its hash.
    // "hasPin" is something ClientUser adds for display and is dropped as well.
    const std::string pin = Trim(StoreString(user, "pin", ""));
    user.erase("pin");
    user.erase("hasPin");
    const StoreJson* before = FindStaffUser(old, id);
    const std::string old_hash = before ? TrimmedHash(*before) : "";
    // A new PIN wins. Clients receive users without their hash, so a user sent back unchanged has
    // neither member and keeps its PIN through the old store's hash.
    if (!pin.empty()) {
      user["pinHash"] = StaffPinHash(id, pin);
    } else if (TrimmedHash(user).empty()) {
      user["pinHash"] = old_hash;
    }
    const bool active = IsActiveUser(user);
    const bool has_pin = !TrimmedHash(user).empty();
    // Counts the role id "admin" alone, while the test below also covers other roles with full
    // access.
    if (active && EqualsIgnoreCase(StoreString(user, "roleId", ""), "admin")) {
      ++out.active_administrators;
      out.an_administrator_has_pin |= has_pin;
    }
    if (active && !has_pin && out.administrator_without_pin.empty() && HasAdministratorRole(roles_store, user))
      out.administrator_without_pin = ActorName(user, id);
    out.users.push_back(std::move(user));
  }
  // A second pass, because ids made above must be known first. Sign-in looks for ids before
  // usernames: if one user's username is "u2" and another's id is "u2", typing "u2" finds the
  // second and the first cannot sign in by name. A username equal to the user's own id is fine.
  for (const StoreJson& user : out.users) {
    const std::string username = Trim(StoreString(user, "username", ""));
    if (username.empty()) continue;
    for (const StoreJson& other : out.users)
      if (&other != &user && EqualsIgnoreCase(Trim(StoreString(other, "id", "")), username))
        out.clashing_username = username;
  }
  return out;
}

// An empty array in the body counts as sent and replaces the old list; a missing member or one of
// another type keeps it.
StoreJson ArrayOr(const StoreJson& body, const StoreJson& old, const char* key) {
  const auto it = body.find(key);
  if (it != body.end() && it->is_array()) return *it;
  return StoreArray(old, key);
}

}  // namespace

ApiReply PostStaffSave(TQuorviManager& suite, ApiRequest& request) {
  const std::string token = BodyTrimmed(request, "token");
  const std::string admin_pin = BodyTrimmed(request, "adminPin");
  // Parsed again in member order: users and roles are stored as sent.
  StoreJson body = StoreJson::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) body = StoreJson::object();

  MutexLock writes(suite.StaffWrites());
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  const StoreJson& old = *snapshot.store;
  const StoreJson* actor = SessionUser(suite, old, token);
  // With access off no session or PIN is asked for. With it on, a user who manages users may save,
  // or else the admin PIN decides below.
  const bool allowed = !AccessOn(old) || (actor && StaffCan(old, actor, "canManageUsers"));
  if (!allowed) {
    if (admin_pin.empty()) return SaveDenied();
    StoreJson with_lock_out = old;
    const AdminPinCheck check = CheckAdminPin(suite, old, with_lock_out, admin_pin, request.client_address);
    // Saved before the refusals that follow, or the lock-out entry would be lost with the refused
    // save.
    if (check.lock_out_started) SaveStaffStore(suite, std::move(with_lock_out));
    if (check.seconds_locked > 0) return TooManyWrongPins(check.seconds_locked);
    if (!check.user) return SaveDenied();
    actor = check.user;
  }

  // Built from nothing, so just the members set below are stored. The audit log is taken from the
  // old store, not from the body.
  StoreJson store = StoreJson::object();
  store["enabled"] = StoreBool(body, "enabled", AccessOn(old));
  store["requireLoginOnStart"] = StoreBool(body, "requireLoginOnStart", StoreBool(old, "requireLoginOnStart", false));
  store["autoLockMinutes"] = StoreInt(body, "autoLockMinutes", StoreInt(old, "autoLockMinutes", 0));
  store["roles"] = ArrayOr(body, old, "roles");
  NewUsers users = BuildUsers(old, store, ArrayOr(body, old, "users"));
  if (users.active_administrators == 0)
    return ErrorReply(422, "At least one active Owner / Administrator account must remain enabled.");
  if (!users.clashing_username.empty())
    return ErrorReply(422, "The username \"" + users.clashing_username +
                               "\" is another user's id. Choose a different username.");
  // PINs are demanded just while access is on. With two administrators and one PIN the first test
  // passes and the second refuses, naming the one without.
  if (store["enabled"].get<bool>()) {
    if (!users.an_administrator_has_pin)
      return ErrorReply(422, "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.");
    if (!users.administrator_without_pin.empty())
      return ErrorReply(422, "Set a 4-8 digit PIN for " + users.administrator_without_pin +
                                 " before turning on Staff Access: every account with full access needs one.");
  }
  store["users"] = std::move(users.users);
  store["auditLog"] = StoreArray(old, "auditLog");
  const auto note = body.find("auditNote");
  AppendAudit(store, actor ? ActorName(*actor, "Admin") : "Admin",
              note != body.end() && note->is_string() ? Trim(note->get<std::string>())
                                                      : "Updated staff users, roles & screen permissions");
  const std::string actor_id = actor ? StoreString(*actor, "id", "") : "";
  // Passed without a move, because the sign-in and the reply below still read this store.
  SaveStaffStore(suite, store);

  std::string reply_token = token;
  // A save sent without a token signs the actor in, or "usr-admin" when there is no actor or the
  // save removed it. The lookup uses the new store, so the session belongs to a user who still
  // exists.
  if (reply_token.empty()) {
    const StoreJson* to_sign_in = actor_id.empty() ? nullptr : FindStaffUser(store, actor_id);
    if (!to_sign_in) to_sign_in = FindStaffUser(store, "usr-admin");
    if (to_sign_in) reply_token = OpenSession(suite, StoreString(*to_sign_in, "id", ""));
  }
  return StoreReply(200, StaffConfigView(store, SessionUser(suite, store, reply_token), reply_token));
}

}  // namespace zc
