// StaffGate: with staff access on, decides whether an "/api/" request may reach its route, by
// its method and decoded path exactly as the routers match them: a session is needed for all
// but the few calls the sign-in screen makes, and a permission for whatever creates, changes,
// deletes, exports or manages the workstation. Safe from any thread; takes the suite lock
// briefly, never while a route runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

// What a signed-in user needs for a request.
enum class GateRule {
  kSignedIn,        // a session, nothing more
  kCreateOrEdit,    // "canCreate" or "canEdit"
  kDelete,          // "canDelete"
  kManageSettings,  // "canManageSettings"
  kExport,          // "canExport" or "canManageSettings"
};

// The rule for a request by a signed-in user. method is trimmed and upper-cased; body_action is
// the body's "action" member (only read for the customers route's deletion form).
GateRule RuleFor(std::string_view method, std::string_view path, std::string_view body_action);

struct GateOutcome {
  std::optional<ApiReply> refusal;  // the reply when the request goes no further
  bool access_on = false;           // staff access is on (the gate decided by permissions)
};

GateOutcome StaffGate(TQuorviManager& suite, ApiRequest& request);

// The session token of a request: "_qrv_tok" in the query, else "_qrvToken" in a JSON body.
std::string RequestToken(ApiRequest& request);
// Whether the caller is signed in, or staff access is off. Takes the suite lock itself.
bool SignedInOrAccessOff(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
