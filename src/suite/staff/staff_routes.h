// The staff routes under "/api/quorvi/rbac/": the configuration, sign-in, sign-out, saving the
// configuration and the page's audit events. They pass the gate and check for themselves; each
// serialises its read-modify-write of the store on the staff writes lock and takes the suite
// lock only to read or publish. Safe from any thread.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

ApiReply GetStaffConfig(TQuorviManager& suite, ApiRequest& request);
ApiReply PostStaffLogin(TQuorviManager& suite, ApiRequest& request);
ApiReply PostStaffLogout(TQuorviManager& suite, ApiRequest& request);
ApiReply PostStaffSave(TQuorviManager& suite, ApiRequest& request);
ApiReply PostStaffAudit(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
