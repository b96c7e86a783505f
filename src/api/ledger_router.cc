#include "api/ledger_router.h"

#include "api/gzip.h"
#include "api/ledger_routes.h"
#include "ledger/coop_db.h"
#include "platform/text.h"

namespace zc {

namespace {

// The identity a posting is recorded under: a replay's, or the "X-Action-Id" a page sends with a
// posting it may queue and send again if no answer arrives; "" for anything else.
std::string ActionIdOf(const ApiRequest& request) {
  if (request.replay) return request.replay->action_id;
  if (!IsQueueablePosting(request.method, request.path)) return "";
  const std::string id = Trim(request.Header("X-Action-Id").value_or(""));
  return id.size() <= kMaxActionIdLength ? id : "";
}

}  // namespace

bool IsQueueablePosting(std::string_view method, std::string_view path) {
  static constexpr std::string_view kPaths[] = {"/api/farmer", "/api/weigh-in", "/api/advance",
                                                "/api/route-intake"};
  if (method != "POST") return false;
  for (std::string_view p : kPaths)
    if (path == p) return true;
  return false;
}

LedgerRouter::LedgerRouter(TCoopDB& db, std::string app_dir)
    : db_(db), app_dir_(std::move(app_dir)) {}

ApiReply LedgerRouter::Route(ApiRequest& request) {
  const auto* route = FindRoute(LedgerRoutes(), request.method, request.path);
  if (!route) return ErrorReply(404, kNoSuchRoute);
  const std::string action_id = ActionIdOf(request);
  MutexLock lock(lock_);
  if (!action_id.empty() && db_.WasActionApplied(action_id)) {
    if (request.replay) request.replay->already_applied = true;
    return ApiReply{200, R"({"ok":true,"duplicate":true})"};
  }
  // An action's identity is committed with its posting, or not at all.
  if (!action_id.empty()) db_.RecordActionOnNextCommit(action_id);
  bool receipt_queued = false;
  LedgerAnswer answer;
  try {
    answer = route->handler(RouteContext{request, db_, app_dir_, receipt_queued, scale_});
  } catch (...) {
    db_.RecordActionOnNextCommit("");
    throw;
  }
  db_.RecordActionOnNextCommit("");
  lock.Unlock();
  if (receipt_queued) receipt_queued_();
  if (auto* rest = std::get_if<std::function<ApiReply()>>(&answer))
    return CompressedFor(request, (*rest)());
  return CompressedFor(request, std::move(std::get<ApiReply>(answer)));
}

void LedgerRouter::Warm() {
  try {
    MutexLock lock(lock_);
    db_.LoadTotals();
  } catch (const std::exception&) {
    // The first request that needs the totals meets the same failure and answers it.
  }
}

}  // namespace zc
