// The backup screen's routes: status, configuration, run-now, download of an archive and the
// folder picker. Folder listings, drive detection and the dialog run outside the suite lock, so
// a dead network mount or an open dialog never holds up other requests. Safe from any thread.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

// GET "/api/quorvi/backup/status": {"ok", "config", "backups", "detectedDrives"}.
ApiReply GetBackupStatus(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/backup/config": stores the members sent, answers the status.
ApiReply PostBackupConfig(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/backup/run-now": "passphrase", "localFolder", "networkFolder",
// "cloudEmail", "downloadBase64", "uploadToCloud".
ApiReply PostBackupRunNow(TQuorviManager& suite, ApiRequest& request);
// GET "/api/quorvi/backup/download?file=<bare file name>[&source=network]".
ApiReply GetBackupDownload(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/backup/pick-folder": "initialPath"; {"ok":true,"path"} or
// {"ok":false,"cancelled":true}.
ApiReply PostBackupPickFolder(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
