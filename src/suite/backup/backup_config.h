// The backup configuration: one store, quorvi_backup_config.json in data/, read and written
// whole under the suite lock. Its members, in the file's order:
//
//   "enabled"             bool    false    automatic backups on
//   "interval"            text    "daily"  "hourly" | "6hours" | "daily" | "weekly"
//   "localFolder"         text    BaseDir + "backups"
//   "networkFolder"       text    ""       second folder ("Your Drive / Shared Folder"); "" for none
//   "remoteCloudEnabled"  bool    false    upload every archive to the vendor's cloud
//   "cloudEmail"          text    ""       names the cloud vault (lower case)
//   "lastCloudBackupAt"   text    ""       "yyyy-mm-dd hh:nn:ss" of the last upload
//   "passphrase"          text    ""       the backup password, sealed (see secret_box.h)
//   "keepCount"           int     30       archives kept per folder
//   "lastBackupAt"        text    ""
//   "lastBackupStatus"    text    "never"  "ok" | "warning" | "error" after a run
//   "lastBackupMessage"   text    ""
//   "lastBackupFile"      text    ""       full path of the last local archive
//   "nextBackupEpoch"     int     0        next due time in Unix seconds; 0 = not scheduled
//
// A member that is missing or of another type takes its default. The password is opened only
// for the code that seals or opens archives and never appears in a reply; a plain password found
// in the file is used as it is and sealed on the next save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

struct BackupConfig {
  bool enabled = false;
  std::string interval = "daily";
  std::string local_folder;  // as stored; see EffectiveLocalFolder
  std::string network_folder;
  bool remote_cloud_enabled = false;
  std::string cloud_email;
  std::string last_cloud_backup_at;
  std::string passphrase;  // plain text
  int64_t keep_count = 30;
  std::string last_backup_at;
  std::string last_backup_status = "never";
  std::string last_backup_message;
  std::string last_backup_file;
  int64_t next_backup_epoch = 0;

  // The stored password could not be opened (lost key, a file from another machine): the
  // password reads as "" and the sealed text is kept on save until a new password replaces it.
  bool passphrase_unreadable = false;
  std::string sealed_passphrase;  // the file's text when unreadable
};

BackupConfig LoadBackupConfig(TQuorviManager& suite) REQUIRES(suite.Lock());
// Replaces the store, sealing the password. Raises std::runtime_error when it cannot be written.
void SaveBackupConfig(TQuorviManager& suite, const BackupConfig& config) REQUIRES(suite.Lock());

// The interval trimmed and lower-cased; any text but the four known ones reads "daily".
std::string NormalizeInterval(std::string_view interval);
// 3600, 21600, 86400 or 604800 seconds for the normalised interval.
int64_t IntervalSeconds(std::string_view interval);

// The trimmed "localFolder", or BaseDir + "backups" when it is blank.
std::string EffectiveLocalFolder(const TQuorviManager& suite, const BackupConfig& config);

// The "config" member of the backup screen's status: every member but the password, which
// shows only as "passphraseConfigured" and the fixed mask "********"; "nextBackupAt" in local
// time while automatic backups are on. When the stored password could not be opened,
// "passphraseUnreadable" true comes last so the page can ask for it again.
StoreJson BackupConfigView(const TQuorviManager& suite, const BackupConfig& config, bool notifications_enabled);

// Whether the trimmed password is long enough to seal an archive (4 characters).
bool PassphraseUsable(std::string_view passphrase);

// The refusal for a backup folder sent by the page, "" when it may be used: it must be an
// absolute path without a ".." part, and be a folder or creatable as one (it is created here).
std::string BackupFolderRefusal(const std::string& folder);

}  // namespace zc
