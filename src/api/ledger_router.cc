#include "api/ledger_router.h"

#include "api/gzip.h"
#include "api/ledger_routes.h"
#include "ledger/coop_db.h"

namespace zc {

namespace {

constexpr size_t kGzipFromBytes = 1024;  // smaller replies gain nothing from compression

// The state document of a big register is megabytes; the HTTP library does not compress it.
ApiReply CompressedFor(const ApiRequest& request, ApiReply reply) {
  if (reply.body.size() < kGzipFromBytes ||
      !AcceptsGzip(request.Header("Accept-Encoding").value_or("")))
    return reply;
  reply.body = GzipCompress(reply.body);
  reply.headers.emplace_back("Content-Encoding", "gzip");
  reply.headers.emplace_back("Vary", "Accept-Encoding");
  return reply;
}

}  // namespace

LedgerRouter::LedgerRouter(TCoopDB& db, std::string app_dir)
    : db_(db), app_dir_(std::move(app_dir)) {}

ApiReply LedgerRouter::Route(ApiRequest& request) {
  const auto* route = FindRoute(LedgerRoutes(), request.method, request.path);
  if (!route) return ErrorReply(404, kNoSuchRoute);
  MutexLock lock(lock_);
  if (request.replay && db_.WasActionApplied(request.replay->action_id)) {
    request.replay->already_applied = true;
    return ApiReply{200, R"({"ok":true,"duplicate":true})"};
  }
  // A replayed action's identity is committed with its posting, or not at all.
  if (request.replay) db_.RecordActionOnNextCommit(request.replay->action_id);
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
