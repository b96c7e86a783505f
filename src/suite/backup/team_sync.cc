// The cloud push request, a JSON object in this order:
//   "room_code", "passkey", "machine_id", "consume_queue" (true on the first push of an
//   exchange, false on the follow-up), "state" (the state document)
// Its reply: "ok" (boolean) and "queued_actions" (the room's queue, handed over once).
#include "suite/backup/team_sync.h"

#include "api/gzip.h"

#include "api/json_text.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/backup/action_replay.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/core/suite_identity.h"
#include "suite/messaging/integrations.h"
#include "suite/staff/staff_gate.h"

namespace zc {

namespace {

constexpr size_t kMinSyncKeyLength = 4;
constexpr const char* kMissingKeys =
    "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.";
constexpr const char* kNoState = "Could not read local application state for cloud sync.";
constexpr const char* kUnreachable = "Could not connect to Quorvi Cloud Sync. Please check your internet connection.";
constexpr const char* kIncomplete = "Could not complete Cloud Sync right now. Please try again.";

// `head` with "state" added as its last member. The state document is spliced in as the text
// the ledger built (megabytes for a large register) rather than parsed and written again;
// text that is not JSON goes in as a string.
std::string WithState(const StoreJson& head, const std::string& state) {
  std::string text = head.dump();
  text.pop_back();  // the closing brace
  if (!head.empty()) text += ',';
  text += "\"state\":";
  text += StoreJson::accept(state) ? state : StoreJson(state).dump();
  text += '}';
  return text;
}

// `head` with the state when it can be read, else `head` alone; compressed for a phone that
// accepts it, since the state of a large register is megabytes.
ApiReply WithLocalState(TQuorviManager& suite, const ApiRequest& request, const StoreJson& head) {
  const std::optional<std::string> state = suite.FetchLocalState();
  return CompressedFor(request, ApiReply{200, state ? WithState(head, *state) : head.dump()});
}

struct SyncKeys {
  std::string room_code;
  std::string passkey;
  std::string replay_user;
  bool background = false;  // the background push is switched on
};

SyncKeys StoredKeysOr(TQuorviManager& suite, const std::string& room_code, const std::string& passkey) {
  MutexLock lock(suite.Lock());
  const StoreJson settings = LoadIntegrations(suite);
  SyncKeys keys;
  keys.room_code = UpperAscii(Trim(room_code.empty() ? IntegrationText(settings, "syncRoomCode") : room_code));
  keys.passkey = Trim(passkey.empty() ? IntegrationText(settings, "syncPasskey") : passkey);
  keys.replay_user = Trim(IntegrationText(settings, "syncReplayUser"));
  keys.background = IntegrationSwitch(settings, "cloudSyncEnabled");
  return keys;
}

bool Complete(const SyncKeys& keys) {
  return keys.room_code.size() >= kMinSyncKeyLength && keys.passkey.size() >= kMinSyncKeyLength;
}

HttpResult Push(TQuorviManager& suite, const SyncKeys& keys, const std::string& state, bool consume_queue) {
  const StoreJson head = {{"room_code", keys.room_code},
                          {"passkey", keys.passkey},
                          {"machine_id", suite.MachineId()},
                          {"consume_queue", consume_queue}};
  return suite.Http().HttpRequest("POST", ApiBaseUrl() + "/api/suite/" + suite.AppSlug() + "/cloud-sync/push",
                                  WithState(head, state), "application/json", "application/json");
}

// Only the code, a typed passkey and the time: settings saved during the exchange are kept.
void RememberSync(TQuorviManager& suite, const SyncKeys& keys, bool passkey_typed) {
  MutexLock lock(suite.Lock());
  StoreJson settings = LoadIntegrations(suite);
  settings["syncRoomCode"] = keys.room_code;
  if (passkey_typed) settings["syncPasskey"] = keys.passkey;
  settings["lastCloudSyncAt"] = LocalTimestamp();
  SaveIntegrations(suite, settings);
}

ApiReply Exchange(TQuorviManager& suite, const std::string& room_code, const std::string& passkey) {
  const SyncKeys keys = StoredKeysOr(suite, room_code, passkey);
  if (!Complete(keys)) return ErrorReply(422, kMissingKeys);
  const std::optional<std::string> state = suite.FetchLocalState();
  if (!state) return ErrorReply(500, kNoState);

  const HttpResult pushed = Push(suite, keys, *state, true);
  if (!pushed.completed) return ErrorReply(502, kUnreachable);
  const StoreJson reply = StoreJson::parse(pushed.body, nullptr, false);
  if (!reply.is_object()) return ErrorReply(502, kIncomplete);
  if (!StoreBool(reply, "ok", false)) return StoreReply(pushed.status >= 400 ? pushed.status : 422, reply);

  const ReplaySummary replayed = ReplayActions(suite, StoreArray(reply, "queued_actions"),
                                               {"cloud", ReplayContext::Actor::kStaffUser, keys.replay_user});
  if (replayed.applied > 0) {
    if (const std::optional<std::string> fresh = suite.FetchLocalState()) Push(suite, keys, *fresh, false);
  }
  RememberSync(suite, keys, !Trim(passkey).empty());

  StoreJson answer = StoreJson::object();
  answer["ok"] = true;
  answer["roomCode"] = keys.room_code;
  answer["appliedMobileActions"] = replayed.applied;
  answer["duplicateCount"] = replayed.duplicates;
  answer["rejectedCount"] = replayed.rejected;
  answer["syncedAt"] = LocalTimestamp().substr(11);
  answer["message"] = "Cloud Sync completed (" + std::to_string(replayed.applied) + " mobile action(s) merged).";
  return StoreReply(200, answer);
}

}  // namespace

ApiReply GetSyncExport(TQuorviManager& suite, ApiRequest& request) {
  StoreJson head = StoreJson::object();
  head["ok"] = true;
  head["appSlug"] = suite.AppSlug();
  head["appName"] = suite.AppName();
  head["version"] = kSuiteVersion;
  head["machineId"] = suite.MachineId();
  head["exportedAt"] = LocalTimestamp();
  return WithLocalState(suite, request, head);
}

ApiReply PostSyncImport(TQuorviManager& suite, ApiRequest& request) {
  // Read in the body's own order: an action's body object is replayed as the phone wrote it.
  const StoreJson actions = StoreArray(StoreJson::parse(request.body, nullptr, false), "actions");
  if (actions.size() > kMaxImportActions)
    return ErrorReply(413, "Send at most 1,000 actions at a time.");
  const ReplaySummary replayed =
      ReplayActions(suite, actions, {"lan", ReplayContext::Actor::kSessionToken, RequestToken(request)});
  StoreJson head = StoreJson::object();
  head["ok"] = true;
  head["appliedCount"] = replayed.applied;
  head["duplicateCount"] = replayed.duplicates;
  head["rejectedCount"] = replayed.rejected;
  head["results"] = OutcomesJson(replayed);
  return WithLocalState(suite, request, head);
}

ApiReply PostSyncCloudNow(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  return CloudSyncPush(suite, TextMember(body, "syncRoomCode"), TextMember(body, "syncPasskey"));
}

ApiReply CloudSyncPush(TQuorviManager& suite, const std::string& room_code, const std::string& passkey) {
  try {
    return Exchange(suite, room_code, passkey);
  } catch (const std::exception&) {
    return ErrorReply(502, kIncomplete);
  }
}

void PushTeamSyncIfDue(TQuorviManager& suite) {
  const SyncKeys stored = StoredKeysOr(suite, "", "");
  if (!stored.background || !Complete(stored)) return;
  CloudSyncPush(suite, "", "");
}

}  // namespace zc
