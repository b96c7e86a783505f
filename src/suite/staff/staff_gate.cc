#include "suite/staff/staff_gate.h"

#include <string>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/staff/staff_access.h"
#include "suite/staff/staff_config.h"

namespace zc {

namespace {

// Open to everyone: what the sign-in screen needs, and the staff routes, which check for
// themselves.
constexpr std::string_view kOpenPaths[] = {
    "/api/quorvi/info",       "/api/quorvi/sync/ping",  "/api/quorvi/error-report",
    "/api/quorvi/rbac/config", "/api/quorvi/rbac/login", "/api/quorvi/rbac/logout",
    "/api/quorvi/rbac/save",   "/api/quorvi/rbac/audit",
};

// Undoing a record is a deletion.
constexpr std::string_view kDeletePaths[] = {
    "/api/quorvi/backup/cloud/delete", "/api/weigh-in-reversal", "/api/advance-reversal"};

// The co-op's settings, and what replaces the ledger or the program.
constexpr std::string_view kSettingsPaths[] = {
    "/api/settings",           "/api/preset",              "/api/scale-settings",
    "/api/quorvi/integrations", "/api/quorvi/backup/config", "/api/quorvi/head-office",
    "/api/quorvi/backup/restore", "/api/quorvi/backup/run-now",
    "/api/quorvi/backup/cloud/restore", "/api/quorvi/restart-update",
    "/api/quorvi/sync/cloud-now",
    "/api/quorvi/backup/pick-folder", "/api/quorvi/sync/rejected/clear",
};

// RuleFor tests these before its POST and PUT case, so a GET of one needs the export rule too.
constexpr std::string_view kExportPaths[] = {
    "/api/quorvi/backup/download", "/api/export-reports", "/api/quorvi/sync/export", "/api/download"};

// POSTs that only look or ask: any signed-in user may send them.
constexpr std::string_view kLookingMarkers[] = {
    "-view", "preview", "status", "scan", "check-update", "verify", "/api/quorvi/open-url", "/api/quorvi/notify"};

// Compares whole paths: "/api/settings/x" does not match the entry "/api/settings".
template <size_t N>
bool IsOneOf(std::string_view path, const std::string_view (&paths)[N]) {
  for (std::string_view p : paths)
    if (path == p) return true;
  return false;
}

template <size_t N>
bool ContainsAny(std::string_view path, const std::string_view (&markers)[N]) {
  for (std::string_view m : markers)
    if (path.find(m) != std::string_view::npos) return true;
  return false;
}

// A null flag adds no member, as in the 503 reply. The flag and status let a client tell a missing
// session (401, "rbacRequired") from a missing permission (403, "rbacDenied").
ApiReply GateReply(int status, const char* flag, const char* message) {
  StoreJson body = StoreJson::object();
  body["ok"] = false;
  if (flag) body[flag] = true;
  body["error"] = message;
  return StoreReply(status, body);
}

ApiReply SignInRequired() {
  return GateReply(401, "rbacRequired", "Please sign in with your staff account to perform this action.");
}

ApiReply Restricted() { return GateReply(403, "rbacDenied", "This action is restricted by your administrator."); }

// The body's text member, or "" for a body that is blank, not JSON or not an object.
std::string BodyText(ApiRequest& request, const char* key) {
  // A malformed body must not leave the gate as an exception: it counts as holding no token.
  try {
    const std::optional<nlohmann::json>& body = request.JsonBody();
    return body ? TextMember(*body, key) : std::string();
  } catch (const nlohmann::json::parse_error&) {
    return "";
  }
}

// The user a replayed action runs as: the importing caller's session or the named staff user,
// when active; nullptr otherwise.
const StoreJson* ReplayUser(TQuorviManager& suite, const StoreJson& store, const ReplayContext& replay) {
  if (replay.actor == ReplayContext::Actor::kSessionToken) return SessionUser(suite, store, replay.actor_key);
  const StoreJson* user = FindStaffUser(store, replay.actor_key);
  // A user named by key has no session behind it, so suspension is checked here.
  return user && IsActiveUser(*user) ? user : nullptr;
}

// An empty result lets the request pass; otherwise it holds the 403 reply.
std::optional<ApiReply> Decide(const StoreJson& store, const StoreJson& user, GateRule rule) {
  switch (rule) {
    case GateRule::kSignedIn:
      return std::nullopt;
    case GateRule::kCreateOrEdit:
      if (StaffCan(store, &user, "canCreate") || StaffCan(store, &user, "canEdit")) return std::nullopt;
      return GateReply(403, "rbacDenied", "Your account has read-only access and cannot create or modify records.");
    case GateRule::kDelete:
      return StaffCan(store, &user, "canDelete") ? std::nullopt : std::optional(Restricted());
    case GateRule::kManageSettings:
      return StaffCan(store, &user, "canManageSettings") ? std::nullopt : std::optional(Restricted());
    case GateRule::kExport:
      if (StaffCan(store, &user, "canExport") || StaffCan(store, &user, "canManageSettings")) return std::nullopt;
      return GateReply(403, "rbacDenied", "Your account does not have permission to export or download data.");
  }
  // Each enumerator returns above, so this is reached just by a value outside the enum, which is
  // refused.
  return Restricted();
}

}  // namespace

GateRule RuleFor(std::string_view method, std::string_view path, std::string_view body_action) {
  const bool customers_deletion =
      method == "POST" && path == "/api/quorvi/customers" && EqualsIgnoreCase(body_action, "delete");
  // The order of these tests settles requests that fit several rules. DELETE on "/api/settings"
  // gives kDelete, not kManageSettings; PUT on it gives kManageSettings, not kCreateOrEdit; POST
  // to "/api/quorvi/sync/export" gives kExport.
  if (method == "DELETE" || customers_deletion || IsOneOf(path, kDeletePaths)) return GateRule::kDelete;
  if (IsOneOf(path, kSettingsPaths) || (method != "GET" && path == "/api/quorvi/business-profile"))
    return GateRule::kManageSettings;
  if (IsOneOf(path, kExportPaths)) return GateRule::kExport;
  if (method == "POST" || method == "PUT")
    return ContainsAny(path, kLookingMarkers) ? GateRule::kSignedIn : GateRule::kCreateOrEdit;
  return GateRule::kSignedIn;
}

std::string RequestToken(ApiRequest& request) {
  std::string token = Trim(QueryParam(request.query, "_qrv_tok"));
  if (token.empty()) token = Trim(BodyText(request, "_qrvToken"));
  return token;
}

bool SignedInOrAccessOff(TQuorviManager& suite, ApiRequest& request) {
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  // With access off the token is not even looked for, so the body stays unparsed.
  return !StoreBool(*snapshot.store, "enabled", false) ||
         SessionUser(suite, *snapshot.store, RequestToken(request)) != nullptr;
}

GateOutcome StaffGate(TQuorviManager& suite, ApiRequest& request) {
  if (!StartsWith(request.path, "/api/")) return {};
  const StaffSnapshot snapshot = CurrentStaffStore(suite);
  // This comes before the open paths, so with an unusable store a remote client cannot reach the
  // sign-in routes either. A loopback client goes on, which leaves the workstation able to save
  // the settings again.
  if (snapshot.health == StoreHealth::kUnusable && !IsLoopbackClient(request.client_address))
    return {GateReply(503, nullptr,
                      "Staff access settings cannot be read. Open the program on the workstation itself "
                      "and save them again."),
            true};
  const bool access_on = StoreBool(*snapshot.store, "enabled", false);
  if (IsOneOf(request.path, kOpenPaths)) return {std::nullopt, access_on};
  const std::string method = UpperAscii(Trim(request.method));
  if (method == "OPTIONS" || !access_on) return {std::nullopt, access_on};

  // A replayed action is judged as the user named in its replay context; a token in the request
  // itself is not consulted.
  const StoreJson* user = request.replay ? ReplayUser(suite, *snapshot.store, *request.replay)
                                         : SessionUser(suite, *snapshot.store, RequestToken(request));
  if (!user) return {SignInRequired(), true};
  // The body's action matters for this one route. For others it is not read here, so a request
  // with its token in the query passes the gate with its body unparsed.
  const bool may_be_deletion = method == "POST" && request.path == "/api/quorvi/customers";
  const GateRule rule = RuleFor(method, request.path, may_be_deletion ? BodyText(request, "action") : "");
  return {Decide(*snapshot.store, *user, rule), true};
}

}  // namespace zc
