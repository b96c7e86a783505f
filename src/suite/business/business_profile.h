// The business profile: the trading details and tax PIN the user keeps beside the co-op's own
// settings, read and saved through "/api/quorvi/business-profile" and shown in the app info.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

// The stored profile; an empty object when the file is missing or not an object.
StoreJson ReadBusinessProfile(TQuorviManager& suite) REQUIRES(suite.Lock());

ApiReply GetBusinessProfile(TQuorviManager& suite, ApiRequest& request);
// Stores every member of the body but the session token, in the body's order, as its trimmed
// text (a member that is not text stores ""); members the body leaves out stay as they are.
ApiReply PostBusinessProfile(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
