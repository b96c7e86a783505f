// Team sync: other devices of the co-op (a phone running the mobile page) see this desktop's
// state and send it work. A phone on the same network fetches the export and posts its queue to
// the import; through the vendor's cloud sync room, the desktop publishes its state and
// replays the actions phones queued there (see action_replay.h), on the cloud-now route and
// every minute in the background when switched on. Safe from any thread; the suite lock is held
// only while the sync settings are read and written, never across a network call or a replay.
#pragma once

#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

inline constexpr size_t kMaxImportActions = 1000;

// GET "/api/quorvi/sync/export".
ApiReply GetSyncExport(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/sync/import" {"actions":[...]}: replayed as the caller.
ApiReply PostSyncImport(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/sync/cloud-now" {"syncRoomCode","syncPasskey"}.
ApiReply PostSyncCloudNow(TQuorviManager& suite, ApiRequest& request);

// One exchange with the cloud sync room: the state pushed, the room's queue replayed, the state
// pushed again when something was applied. Empty arguments take the stored code and passkey;
// on success the code, a typed passkey and the time are stored.
ApiReply CloudSyncPush(TQuorviManager& suite, const std::string& room_code, const std::string& passkey);
// The background push: CloudSyncPush with the stored values when cloud sync is switched on and
// they are complete; the answer is dropped.
void PushTeamSyncIfDue(TQuorviManager& suite);

}  // namespace zc
