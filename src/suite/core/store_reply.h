// Replies of the suite routes: store JSON as the reply body. Stateless; safe from any thread.
#pragma once

#include "api/api_reply.h"
#include "suite/core/json_store.h"

namespace zc {

// `value` as compact JSON with that status; text that is not UTF-8 is sent as U+FFFD.
ApiReply StoreReply(int status, const StoreJson& value);

}  // namespace zc
