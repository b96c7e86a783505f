// Replaying the actions phones queued for this desktop (each a method, a path and a body),
// through the local API in process, one at a time in queue order. Only the ledger's four
// posting routes are replayed; each action at most once, its identity being committed with its
// posting (see TCoopDB::RecordActionOnNextCommit); every action refused or failed is kept in
// the rejected store for the page, since the phone or the vendor's queue has let it go.
// Safe from any thread; takes the suite lock only to write the rejected store.
#pragma once

#include <string>
#include <vector>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"

namespace zc {

class TQuorviManager;

inline constexpr size_t kMaxRejectedActions = 500;
inline constexpr const char* kNotReplayable = "This action cannot be replayed from a phone.";

// Where the actions came from and whom they run as while staff access is on.
struct ReplaySource {
  const char* name;  // "cloud" or "lan", as the rejected store records it
  ReplayContext::Actor actor;
  std::string actor_key;  // the session token or the staff user name
};

struct ReplayOutcome {
  enum class Kind { kApplied, kDuplicate, kRejected };
  std::string action_id;
  Kind kind;
  int status;         // the reply's HTTP status; 0 when the action was not run
  std::string error;  // only for a rejected action
};

struct ReplaySummary {
  int applied = 0;
  int duplicates = 0;
  int rejected = 0;
  std::vector<ReplayOutcome> outcomes;  // one per object element, in order
};

// The identity of a queued action: its trimmed "actionId" when that is a text of 1 to 128
// characters, else the SHA-256 (hexadecimal) of method, "\n", path, "\n" and body.
std::string ActionIdentity(const StoreJson& action, const std::string& method, const std::string& path,
                           const std::string& body);

// Replays the object elements of `actions` (other elements are ignored); only a 2xx reply
// counts as applied.
ReplaySummary ReplayActions(TQuorviManager& suite, const StoreJson& actions, const ReplaySource& source);

// The outcomes as the routes list them: {"actionId","outcome","status"[,"error"]} each.
StoreJson OutcomesJson(const ReplaySummary& summary);

// GET "/api/quorvi/sync/rejected": {"ok":true,"rejected":[...newest first...]}.
ApiReply GetSyncRejected(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/sync/rejected/clear": empties the store.
ApiReply PostSyncRejectedClear(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
