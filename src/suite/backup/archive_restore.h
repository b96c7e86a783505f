// The restore of a backup archive into this workstation's books and stores. The archive is opened
// and every entry checked (digest, name) in a private work folder before anything changes; then,
// with other backups and restores held off, the ledger's entry replaces the live books while
// ledger requests wait (a posting runs before the restore or after it, against the restored
// books, never lost between the safety copy and the commit), and only after it succeeded are the
// JSON stores renamed into place. Safe from any thread.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

// The restore of the archive named by the request object: its "passphrase" (or the stored
// password), and either "dataBase64" (an uploaded backup file) or "filePath" (a listed archive in
// the local or network backup folder). Answers the reply's status and JSON: "restoredFiles",
// "skippedFiles" (database entries that are not this ledger's), "credentialsToReenter" (those of
// a restored integrations store this machine cannot open), "backupCreatedAt", "backupVersion".
// An upload too large for memory comes as upload_file, a file holding its base64 text, in place
// of "dataBase64".
ApiReply RestoreArchive(TQuorviManager& suite, const StoreJson& request, const std::string& upload_file = "");

// POST /api/quorvi/backup/restore.
ApiReply PostBackupRestore(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
