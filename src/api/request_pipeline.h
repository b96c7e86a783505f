// RequestPipeline: the steps every request passes through, in order: the origin guard, each
// request hook in turn, the static files, then the ledger routes under the ledger lock. An
// exception raised by a hook, a file or a route is answered with the 500 error envelope. Owned
// by the API thread; Handle is safe from any thread once the hooks are added.
#pragma once

#include <string>
#include <vector>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "api/ledger_router.h"
#include "api/origin_guard.h"
#include "api/request_hook.h"
#include "api/static_files.h"

namespace zc {

class TCoopDB;

class RequestPipeline {
 public:
  // db is used, not owned, and must outlive this object; app_dir (where the ledger's files go)
  // and ui_dir (the pages) end in "/".
  RequestPipeline(TCoopDB& db, const std::string& app_dir, const std::string& ui_dir);

  // REQUIRES: before the first request. The hook is not owned and must outlive this object.
  void AddHook(RequestHook& hook);
  ApiReply Handle(ApiRequest& request);
  LedgerRouter& ledger() { return ledger_; }

 private:
  ApiReply HandleTrapped(ApiRequest& request);

  const OriginGuard origin_guard_;
  std::vector<RequestHook*> hooks_;
  StaticFiles static_files_;
  LedgerRouter ledger_;
};

}  // namespace zc
