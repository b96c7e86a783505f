/*
 * Converts the backup settings between their JSON store and a BackupConfig, and answers questions
 * about them: interval lengths, the folder in use, whether a passphrase is long enough. The
 * passphrase is sealed in the file and plain in the struct; when it cannot be opened,
 * LoadBackupConfig carries the sealed text along so that SaveBackupConfig can write it back
 * unchanged. BackupConfigView gives the settings for display with a mask in place of the
 * passphrase.
 */
#include "suite/backup/backup_config.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/core/json_store.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

struct Interval {
  const char* name;
  int64_t seconds;
};
// NormalizeInterval and IntervalSeconds both search this table, so a new interval needs only a row
// here.
constexpr Interval kIntervals[] = {
    {"hourly", 3600}, {"6hours", 21600}, {"daily", 86400}, {"weekly", 604800}};

}  // namespace

BackupConfig LoadBackupConfig(TQuorviManager& suite) {
  const StoreJson file = ReadStore(suite.StorePath(kBackupConfigStore), StoreJson::object());
  BackupConfig config;
  config.enabled = StoreBool(file, "enabled", config.enabled);
  config.interval = StoreString(file, "interval", config.interval);
  config.local_folder = StoreString(file, "localFolder", suite.BaseDir() + "backups");
  config.network_folder = StoreString(file, "networkFolder", "");
  config.remote_cloud_enabled = StoreBool(file, "remoteCloudEnabled", false);
  config.cloud_email = StoreString(file, "cloudEmail", "");
  config.last_cloud_backup_at = StoreString(file, "lastCloudBackupAt", "");
  config.keep_count = StoreInt(file, "keepCount", config.keep_count);
  config.last_backup_at = StoreString(file, "lastBackupAt", "");
  config.last_backup_status = StoreString(file, "lastBackupStatus", config.last_backup_status);
  config.last_backup_message = StoreString(file, "lastBackupMessage", "");
  config.last_backup_file = StoreString(file, "lastBackupFile", "");
  config.next_backup_epoch = StoreInt(file, "nextBackupEpoch", 0);

  const std::string stored = StoreString(file, "passphrase", "");
  const std::optional<std::string> plain = suite.Secrets().Open(stored);
  config.passphrase = plain.value_or("");
  config.passphrase_unreadable = !plain;
  // With no plain text to seal again, the stored text is the only form left of this passphrase.
  if (!plain) config.sealed_passphrase = stored;
  return config;
}

void SaveBackupConfig(TQuorviManager& suite, const BackupConfig& config) {
  // A new passphrase wins over the unreadable one. Without this case, saving any other setting
  // would seal an empty passphrase over the stored text.
  const bool keep_sealed = config.passphrase_unreadable && config.passphrase.empty();
  const std::string passphrase =
      keep_sealed ? config.sealed_passphrase : suite.Secrets().Seal(Trim(config.passphrase));
  // The file is written whole from this list, so a setting added to LoadBackupConfig is lost at
  // the next save unless it is added here too.
  const StoreJson file{{"enabled", config.enabled},
                       {"interval", config.interval},
                       {"localFolder", config.local_folder},
                       {"networkFolder", config.network_folder},
                       {"remoteCloudEnabled", config.remote_cloud_enabled},
                       {"cloudEmail", config.cloud_email},
                       {"lastCloudBackupAt", config.last_cloud_backup_at},
                       {"passphrase", passphrase},
                       {"keepCount", config.keep_count},
                       {"lastBackupAt", config.last_backup_at},
                       {"lastBackupStatus", config.last_backup_status},
                       {"lastBackupMessage", config.last_backup_message},
                       {"lastBackupFile", config.last_backup_file},
                       {"nextBackupEpoch", config.next_backup_epoch}};
  SaveStore(suite.StorePath(kBackupConfigStore), file);
}

std::string NormalizeInterval(std::string_view interval) {
  // " Weekly " becomes "weekly"; an unknown or empty name becomes "daily".
  const std::string name = LowerAscii(Trim(interval));
  for (const Interval& known : kIntervals)
    if (name == known.name) return name;
  return "daily";
}

int64_t IntervalSeconds(std::string_view interval) {
  const std::string name = NormalizeInterval(interval);
  for (const Interval& known : kIntervals)
    if (name == known.name) return known.seconds;
  return 86400;
}

std::string EffectiveLocalFolder(const TQuorviManager& suite, const BackupConfig& config) {
  // A stored folder of blanks only counts as none, which the fallback in LoadBackupConfig does not
  // catch.
  const std::string folder = Trim(config.local_folder);
  return folder.empty() ? suite.BaseDir() + "backups" : folder;
}

StoreJson BackupConfigView(const TQuorviManager& suite, const BackupConfig& config, bool notifications_enabled) {
  // An epoch of 0 means no run is planned, so the view shows an empty time rather than one in
  // 1970.
  const bool scheduled = config.enabled && config.next_backup_epoch > 0;
  StoreJson view{{"enabled", config.enabled},
                 {"interval", config.interval},
                 {"localFolder", EffectiveLocalFolder(suite, config)},
                 {"networkFolder", Trim(config.network_folder)},
                 {"remoteCloudEnabled", config.remote_cloud_enabled},
                 {"cloudEmail", Trim(config.cloud_email)},
                 {"lastCloudBackupAt", config.last_cloud_backup_at},
                 {"passphraseConfigured", PassphraseUsable(config.passphrase)},
                 {"passphraseMask", Trim(config.passphrase).empty() ? "" : "********"},
                 {"keepCount", config.keep_count},
                 {"lastBackupAt", config.last_backup_at},
                 {"lastBackupStatus", config.last_backup_status},
                 {"lastBackupMessage", config.last_backup_message},
                 {"lastBackupFile", config.last_backup_file},
                 {"nextBackupAt", scheduled ? FormatLocalTime(config.next_backup_epoch, "%Y-%m-%d %H:%M:%S") : ""},
                 {"notificationsEnabled", notifications_enabled}};
  if (config.passphrase_unreadable) view["passphraseUnreadable"] = true;
  return view;
}

// Counts characters, not bytes: "éé" takes four bytes in UTF-8 but has only two characters, so it
// is not usable.
bool PassphraseUsable(std::string_view passphrase) { return Utf8Length(Trim(passphrase)) >= 4; }

std::string BackupFolderRefusal(const std::string& folder) {
  const fs::path path(folder);
  if (!path.is_absolute()) return "Choose a full folder path (starting with /) for backups.";
  // Whole path parts are compared, so "/srv/a..b" is allowed and "/srv/../b" is not.
  for (const fs::path& part : path)
    if (part == "..") return "A backup folder path may not contain \"..\".";
  // The result of the creation is not looked at; is_directory decides, which also covers a folder
  // that already existed. A successful check therefore leaves the folder and its parents created.
  std::error_code error;
  fs::create_directories(path, error);
  if (!fs::is_directory(path, error)) return "Could not create the backup folder " + folder + ".";
  return "";
}

}  // namespace zc
