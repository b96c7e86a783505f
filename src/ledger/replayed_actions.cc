// replayed_actions(action_id, applied_at): one row per action a phone queued that the ledger has
// applied, keyed by the action's identity (its "actionId", or a digest of its method, path and
// body) with the local time of the commit. A row is written by the commit of the posting it
// applied and nowhere else; rows older than kReplayMemoryDays are pruned at most once an hour.
#include <ctime>

#include "ledger/coop_db.h"
#include "platform/local_time.h"

namespace zc {

namespace {

constexpr int64_t kPruneEveryMs = 60 * 60 * 1000;

// "yyyy-mm-dd hh:nn:ss" of the oldest applied_at still remembered.
std::string MemoryStart() {
  const std::time_t start = std::time(nullptr) - std::time_t{TCoopDB::kReplayMemoryDays} * 24 * 60 * 60;
  return FormatLocalTime(start, "%Y-%m-%d %H:%M:%S");
}

}  // namespace

bool TCoopDB::WasActionApplied(std::string_view action_id) {
  Query q = Prepare("SELECT 1 AS found FROM replayed_actions WHERE action_id = :id AND applied_at >= :start;");
  q.Bind(":id", std::string(action_id)).Bind(":start", MemoryStart());
  return q.Next();
}

void TCoopDB::RecordPendingAction() {
  if (pending_action_id_.empty()) return;
  const int64_t now = UnixMillis();
  if (now - last_action_prune_ms_ >= kPruneEveryMs) {
    Prepare("DELETE FROM replayed_actions WHERE applied_at < :start;").Bind(":start", MemoryStart()).Exec();
    last_action_prune_ms_ = now;
  }
  Prepare("INSERT OR REPLACE INTO replayed_actions (action_id, applied_at) VALUES (:id, :at);")
      .Bind(":id", pending_action_id_)
      .Bind(":at", LocalTimestamp())
      .Exec();
  pending_action_id_.clear();
}

}  // namespace zc
