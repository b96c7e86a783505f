// RequestHook: a step of the request pipeline that may answer a request before the static files
// and the ledger routes (the suite layer is one). Hooks run on the connection threads,
// concurrently, without the ledger lock; each takes whatever lock it needs itself.
#pragma once

#include <optional>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class RequestHook {
 public:
  virtual ~RequestHook() = default;
  // The reply when this hook answers the request; nothing passes it on to the next step. An
  // exception is answered with the 500 error envelope.
  virtual std::optional<ApiReply> Handle(ApiRequest& request) = 0;
};

}  // namespace zc
