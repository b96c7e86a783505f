// LedgerRouter: the last step of the request pipeline. Matches the ledger's route table and runs
// the handler under the ledger lock, so that the one database connection is never used by two
// requests at once; a handler's rendering left for later runs after the lock is released.
// Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "platform/mutex.h"

namespace zc {

class ScaleReader;
class TCoopDB;

// The ledger's postings a phone may queue while the workstation is out of reach, and the only
// requests a team sync replays. Each may carry an action identity of 1 to kMaxActionIdLength
// characters (a replay's, or an "X-Action-Id" header), recorded in the posting's transaction:
// the same identity posts once.
inline constexpr size_t kMaxActionIdLength = 128;
bool IsQueueablePosting(std::string_view method, std::string_view path);

class LedgerRouter {
 public:
  // db is used, not owned, and must outlive this object; app_dir ends in "/".
  LedgerRouter(TCoopDB& db, std::string app_dir);

  // The route's reply (large replies gzip-compressed for a client that accepts it), or the
  // no-such-route reply. Exceptions pass to the caller with the lock released.
  ApiReply Route(ApiRequest& request);
  // Computes the ledger's running totals before the first request, so that the page's first
  // load does not wait for a scan of every ticket (a second or so at millions of tickets).
  void Warm();
  // Runs f(db) under the ledger lock and returns its result: for work beside the routes (the
  // receipt sender), kept short since every ledger request waits for it.
  template <typename F>
  auto Locked(F&& f) {
    MutexLock lock(lock_);
    return std::forward<F>(f)(db_);
  }
  // Called, outside the lock, after a route queued an SMS receipt. REQUIRES: before the first
  // request.
  void OnReceiptQueued(std::function<void()> notify) { receipt_queued_ = std::move(notify); }
  // The scale whose stable weights a weigh-in "from the scale" must match; without one such a
  // weigh-in is refused. REQUIRES: before the first request; scale must outlive this object.
  void UseScale(ScaleReader& scale) { scale_ = &scale; }

 private:
  TCoopDB& db_;  // used only under lock_
  const std::string app_dir_;
  Mutex lock_;  // serialises the ledger routes: TCoopDB has no lock of its own
  std::function<void()> receipt_queued_ = [] {};
  ScaleReader* scale_ = nullptr;
};

}  // namespace zc
