// The app information document the page reads at start and after each change: who we are, the
// update state, the integration settings as the page may see them, the business profile, the
// alerts, the last hardware scan, the SMS log and the support tickets.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

// GET "/api/quorvi/info". With staff access on, a caller who has not signed in is not shown the
// business profile, the SMS log or the tickets (names, phone numbers and messages).
ApiReply GetAppInfo(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
