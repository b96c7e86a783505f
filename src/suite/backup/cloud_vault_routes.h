// The backup screen's routes for the copies kept in the vendor's Remote Cloud: list them, restore
// one into this workstation, delete one. The e-mail and password of the request name the vault,
// each falling back to the configured one when blank. The vendor's own answers are passed through.
// Safe from any thread; no lock is held across a vendor call.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

// POST "/api/quorvi/backup/cloud/status": "cloudEmail", "passphrase" (both optional).
ApiReply PostCloudBackupStatus(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/backup/cloud/restore": "backupId", "cloudEmail", "passphrase".
ApiReply PostCloudBackupRestore(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/backup/cloud/delete": "backupId", "cloudEmail", "passphrase".
ApiReply PostCloudBackupDelete(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
