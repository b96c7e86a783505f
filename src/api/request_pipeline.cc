/*
 * Passes a request through the origin check, the hooks, the static files and the ledger routes,
 * stopping at the first reply; the ledger comes last because it answers even unknown routes, with
 * a 404.
 */
#include "api/request_pipeline.h"

#include "platform/host_name.h"

namespace zc {

RequestPipeline::RequestPipeline(TCoopDB& db, const std::string& app_dir, const std::string& ui_dir)
    : origin_guard_(HostName()), static_files_(ui_dir, app_dir + "exports/"), ledger_(db, app_dir) {}

// Hooks are asked in the order added; only the pointer is kept, so a hook must stay alive while
// requests are handled.
void RequestPipeline::AddHook(RequestHook& hook) { hooks_.push_back(&hook); }

ApiReply RequestPipeline::Handle(ApiRequest& request) {
  if (std::optional<ApiReply> refusal = origin_guard_.Refusal(request)) return std::move(*refusal);
  try {
    return HandleTrapped(request);
  } catch (const std::exception& e) {
    return ErrorReply(500, e.what());
  }
}

ApiReply RequestPipeline::HandleTrapped(ApiRequest& request) {
  for (RequestHook* hook : hooks_)
    if (auto reply = hook->Handle(request)) return std::move(*reply);
  if (auto reply = static_files_.Serve(request)) return std::move(*reply);
  return ledger_.Route(request);
}

}  // namespace zc
