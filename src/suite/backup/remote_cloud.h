// The calls to the vendor's Remote Cloud: the upload of a backup archive, streamed from its file,
// and the vault calls that list, fetch and delete the copies kept there. A vault is named by the
// cloud e-mail (or this machine's id without one) together with the proof made from the backup
// password; the password itself is never sent. Every call goes to the vendor's built-in base
// address, never to an override. Safe from any thread; no lock is held across a call.
#pragma once

#include <string>

#include "suite/core/json_store.h"
#include "suite/core/outbound_http.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

inline constexpr const char* kCloudUnreachable =
    "Could not connect to Remote Cloud right now. Your backup is still saved safely on this device.";

struct CloudUpload {
  bool saved = false;
  std::string error;  // empty when there is nothing to tell the user
};

// Uploads the archive at `archive_path` as `file_name`:
//   {"email","machine_id","vault_proof","filename","device_name","app_version","backup_base64"}
// Saved on a 2xx reply whose "ok" is true; otherwise the reply's "error", or a text with the status.
CloudUpload UploadRemoteCloud(TQuorviManager& suite, const std::string& file_name, const std::string& cloud_email,
                              const std::string& password, const std::string& archive_path);

// POSTs {"email","machine_id","vault_proof", then the members of `extra`} to the vault path
// "/api/suite/<slug>" + path_suffix. The proof is left out when the password is under 4
// characters. `cloud_email` is sent trimmed and lower-cased. With reply_fd (an open file) the
// reply's bytes go there instead of the result's body: a copy being downloaded.
HttpResult CloudVaultRequest(TQuorviManager& suite, const std::string& path_suffix, const std::string& cloud_email,
                             const std::string& password, const StoreJson& extra = StoreJson::object(),
                             int reply_fd = -1);

}  // namespace zc
