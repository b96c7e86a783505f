// A backup run: the record files of data/ packed into a sealed archive in the local folder,
// copied to the network folder and uploaded to the Remote Cloud, old archives pruned, the outcome recorded in the backup
// configuration and shown as a notification; and the scheduler's tick that starts one when it
// is due. Runs never overlap (TQuorviManager::BackupRuns); the suite lock is held only to read
// and update the configuration, while the archive streams through work files so that memory
// stays flat whatever the ledger's size; the run works on a low-priority thread of its own
// (RunAtBackgroundPriority) and the caller waits for it. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "api/api_reply.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

inline constexpr std::string_view kBackupAlreadyRunning = "A backup is already running.";
inline constexpr std::string_view kPasswordUnreadableMessage =
    "The saved backup password could not be read on this computer. Enter it again in the backup "
    "settings so that scheduled backups can run.";
// Above this size run-now leaves "dataBase64" empty and the page fetches the archive through
// the download route.
inline constexpr uint64_t kInlineDownloadLimit = 16u << 20;

struct BackupRunRequest {
  // Blank texts take the configured value; given ones are stored after the run.
  std::string password;
  std::string local_folder;
  std::string network_folder;
  std::string cloud_email;
  bool scheduled = false;
  bool include_data = false;  // answer the archive in base64 for a browser download
  bool upload_to_cloud = false;
};

// Whether a data/ file is packed, and as what: "sqlite", "json", or "" when it is left out.
std::string PackedKind(const std::string& file_name);

// The run: 200 with the outcome, 422 for a password under 4 characters, 409 while another run
// or a restore is under way, 500 when the local folder cannot be written.
ApiReply RunBackup(TQuorviManager& suite, const BackupRunRequest& request);

// Called by the scheduler: starts a run when automatic backups are on and due, after moving the
// next due time on by one interval. A stored password that cannot be opened records the error
// and notifies once instead.
void BackupTick(TQuorviManager& suite);

}  // namespace zc
