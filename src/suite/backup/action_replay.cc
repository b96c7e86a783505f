// quorvi_sync_rejected.json: an array, oldest first, of at most kMaxRejectedActions objects
//   "actionId"    the action's identity (see ActionIdentity)
//   "method", "path", "body"   as replayed (the body as text)
//   "status"      the local API's HTTP status; 0 when the action was not run
//   "error"       the reply's "error" text, or why the action was not run
//   "source"      "cloud" or "lan"
//   "receivedAt"  local time "yyyy-mm-dd hh:nn:ss"
// in this order. Written under the suite lock, once per replayed batch.
#include "suite/backup/action_replay.h"

#include "api/ledger_router.h"
#include "platform/local_time.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"

namespace zc {

namespace {

constexpr const char* kClosing = "The program was closing before this action could be replayed.";

std::string BodyText(const StoreJson& action) {
  const auto body = action.find("body");
  if (body == action.end()) return "{}";
  if (body->is_object()) return body->dump();
  if (body->is_string()) return body->get<std::string>();
  return "{}";
}

std::string ReplyError(const ApiReply& reply) {
  const StoreJson parsed = StoreJson::parse(reply.body, nullptr, false);
  const std::string error = StoreString(parsed, "error", "");
  return error.empty() ? "The action failed (HTTP " + std::to_string(reply.status) + ")." : error;
}

struct QueuedAction {
  std::string method;
  std::string path;
  std::string body;
  std::string id;
};

QueuedAction ReadAction(const StoreJson& action) {
  QueuedAction a;
  a.method = UpperAscii(Trim(StoreString(action, "method", "POST")));
  a.path = Trim(StoreString(action, "path", ""));
  a.body = BodyText(action);
  a.id = ActionIdentity(action, a.method, a.path, a.body);
  return a;
}

ReplayOutcome Replay(TQuorviManager& suite, const QueuedAction& action, const ReplaySource& source) {
  // Only the ledger's postings: anything else (settings, restores, staff access, the messaging
  // keys) could be sent by whoever holds the room code.
  if (!IsQueueablePosting(action.method, action.path))
    return {action.id, ReplayOutcome::Kind::kRejected, 0, kNotReplayable};
  if (suite.Http().Cancelled()) return {action.id, ReplayOutcome::Kind::kRejected, 0, kClosing};
  ApiRequest request;
  request.method = action.method;
  request.path = action.path;
  request.body = action.body;
  request.client_address = "127.0.0.1";
  request.replay = ReplayContext{action.id, source.actor, source.actor_key};
  const ApiReply reply = suite.HandleLocally(request);
  if (request.replay->already_applied) return {action.id, ReplayOutcome::Kind::kDuplicate, reply.status, ""};
  if (reply.status >= 200 && reply.status < 300)
    return {action.id, ReplayOutcome::Kind::kApplied, reply.status, ""};
  return {action.id, ReplayOutcome::Kind::kRejected, reply.status, ReplyError(reply)};
}

StoreJson RejectedEntry(const QueuedAction& action, const ReplayOutcome& outcome, const ReplaySource& source) {
  StoreJson entry = StoreJson::object();
  entry["actionId"] = action.id;
  entry["method"] = action.method;
  entry["path"] = action.path;
  entry["body"] = action.body;
  entry["status"] = outcome.status;
  entry["error"] = outcome.error;
  entry["source"] = source.name;
  entry["receivedAt"] = LocalTimestamp();
  return entry;
}

StoreJson ReadRejected(TQuorviManager& suite) REQUIRES(suite.Lock()) {
  return ReadStore(suite.StorePath(kSyncRejectedStore), StoreJson::array());
}

void KeepRejected(TQuorviManager& suite, const StoreJson& entries) {
  if (entries.empty()) return;
  MutexLock lock(suite.Lock());
  StoreJson stored = ReadRejected(suite);
  for (const StoreJson& entry : entries) stored.push_back(entry);
  if (stored.size() > kMaxRejectedActions)
    stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() - kMaxRejectedActions));
  SaveStore(suite.StorePath(kSyncRejectedStore), stored);
}

const char* OutcomeName(ReplayOutcome::Kind kind) {
  switch (kind) {
    case ReplayOutcome::Kind::kApplied:
      return "applied";
    case ReplayOutcome::Kind::kDuplicate:
      return "duplicate";
    case ReplayOutcome::Kind::kRejected:
      return "rejected";
  }
  return "rejected";
}

}  // namespace

std::string ActionIdentity(const StoreJson& action, const std::string& method, const std::string& path,
                           const std::string& body) {
  const std::string given = Trim(StoreString(action, "actionId", ""));
  if (!given.empty() && given.size() <= kMaxActionIdLength) return given;
  return Sha256Hex(method + "\n" + path + "\n" + body);
}

ReplaySummary ReplayActions(TQuorviManager& suite, const StoreJson& actions, const ReplaySource& source) {
  ReplaySummary summary;
  StoreJson rejected = StoreJson::array();
  // Kept even when a later action raises: the phone or the vendor has already let them go.
  struct KeepOnExit {
    TQuorviManager& suite;
    const StoreJson& entries;
    ~KeepOnExit() {
      try {
        KeepRejected(suite, entries);
      } catch (const std::exception&) {
        // A store that cannot be written loses this batch's refusals, never the postings.
      }
    }
  } keep{suite, rejected};
  if (!actions.is_array()) return summary;
  for (const StoreJson& element : actions) {
    if (!element.is_object()) continue;
    const QueuedAction action = ReadAction(element);
    ReplayOutcome outcome = Replay(suite, action, source);
    switch (outcome.kind) {
      case ReplayOutcome::Kind::kApplied:
        ++summary.applied;
        break;
      case ReplayOutcome::Kind::kDuplicate:
        ++summary.duplicates;
        break;
      case ReplayOutcome::Kind::kRejected:
        ++summary.rejected;
        rejected.push_back(RejectedEntry(action, outcome, source));
        break;
    }
    summary.outcomes.push_back(std::move(outcome));
  }
  return summary;
}

StoreJson OutcomesJson(const ReplaySummary& summary) {
  StoreJson list = StoreJson::array();
  for (const ReplayOutcome& outcome : summary.outcomes) {
    StoreJson item = {{"actionId", outcome.action_id}, {"outcome", OutcomeName(outcome.kind)}, {"status", outcome.status}};
    if (outcome.kind == ReplayOutcome::Kind::kRejected) item["error"] = outcome.error;
    list.push_back(std::move(item));
  }
  return list;
}

ApiReply GetSyncRejected(TQuorviManager& suite, ApiRequest&) {
  StoreJson stored;
  {
    MutexLock lock(suite.Lock());
    stored = ReadRejected(suite);
  }
  StoreJson newest_first = StoreJson::array();
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) newest_first.push_back(*it);
  return StoreReply(200, StoreJson{{"ok", true}, {"rejected", std::move(newest_first)}});
}

ApiReply PostSyncRejectedClear(TQuorviManager& suite, ApiRequest&) {
  MutexLock lock(suite.Lock());
  SaveStore(suite.StorePath(kSyncRejectedStore), StoreJson::array());
  return StoreReply(200, StoreJson{{"ok", true}});
}

}  // namespace zc
