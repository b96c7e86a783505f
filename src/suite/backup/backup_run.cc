/*
 * Carries one backup from request to reply and decides when a scheduled one starts. RunBackup
 * claims the run mutex and hands over to RunUnderBackupMutex, which settles the settings, packs
 * data/ into a work archive, seals that into the local folder, then copies and uploads the sealed
 * file. A failed local write ends the run with an error, while a failed network copy becomes a
 * warning in the outcome. The configuration is loaded under the suite lock at the start and loaded
 * afresh at the end, so settings saved in between are not overwritten by an old copy. BackupTick
 * goes through the same RunBackup with a blank request.
 */
#include "suite/backup/backup_run.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "api/json_text.h"
#include "platform/background_priority.h"
#include "platform/base64.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/backup/backup_archive.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/backup_envelope.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/database_snapshot.h"
#include "suite/backup/file_chunks.h"
#include "suite/backup/private_file.h"
#include "suite/backup/remote_cloud.h"
#include "suite/messaging/notifications.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

// The size test comes first: for a text shorter than the suffix the subtraction would wrap around
// and substr would throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Both "/b" and "/b/" give "/b/x". An empty folder would give "/x" at the root, which is why the
// network folder is tested for empty before it gets here.
std::string Joined(const std::string& folder, const std::string& name) {
  return (!folder.empty() && folder.back() == '/') ? folder + name : folder + "/" + name;
}

// Deletes the run's work files on every path out.
struct WorkFiles {
  // A path is entered before its file is made, so a run that fails halfway still cleans up;
  // removing a path that does not exist is no error.
  std::vector<std::string> paths;
  ~WorkFiles() {
    std::error_code ignored;
    for (const std::string& path : paths) fs::remove(path, ignored);
  }
};

// What the run works with, settled from the request and the configuration.
struct RunSettings {
  std::string password;
  std::string local_folder;
  std::string network_folder;
  std::string cloud_email;
  bool upload = false;
  int64_t keep_count = 30;
};

// Copies out all that the run needs, so the suite lock is free again before the slow work starts.
// Text from the request wins over stored text once trimmed, so a field of blanks counts as not
// given.
RunSettings Settle(TQuorviManager& suite, const BackupRunRequest& request) {
  MutexLock lock(suite.Lock());
  const BackupConfig config = LoadBackupConfig(suite);
  const auto either = [](const std::string& given, const std::string& stored) {
    const std::string trimmed = Trim(given);
    return trimmed.empty() ? Trim(stored) : trimmed;
  };
  RunSettings settings;
  settings.password = either(request.password, config.passphrase);
  settings.local_folder = Trim(request.local_folder);
  // Unlike the other texts, a blank local folder falls back to EffectiveLocalFolder and not to the
  // bare stored value.
  if (settings.local_folder.empty()) settings.local_folder = EffectiveLocalFolder(suite, config);
  settings.network_folder = either(request.network_folder, config.network_folder);
  settings.cloud_email = LowerAscii(either(request.cloud_email, config.cloud_email));
  // A request can switch the upload on for one run, but it cannot switch off one that is
  // configured.
  settings.upload = request.upload_to_cloud || config.remote_cloud_enabled;
  settings.keep_count = config.keep_count;
  return settings;
}

// Packs every record file of data/ into the archive at `archive_path`; the number packed.
// A file that cannot be read or snapshotted is left out.
int PackRecordFiles(TQuorviManager& suite, const std::string& archive_path, WorkFiles& work) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(suite.BaseDir() + "data", error))
    if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting gives the same set of files the same order in each
  // archive.
  std::sort(names.begin(), names.end());

  ArchiveWriter writer(archive_path, ArchiveInfo{suite.AppSlug(), suite.AppName(), kSuiteVersion,
                                                 LocalTimestamp(), suite.MachineId()});
  // One path serves each database in turn, which relies on AddFile having taken the contents
  // before the next snapshot is made there.
  const std::string snapshot_path = suite.BaseDir() + "updates/backup_snapshot.sqlite3";
  work.paths.push_back(snapshot_path);
  for (const std::string& name : names) {
    const std::string kind = PackedKind(name);
    const std::string path = suite.StorePath(name.c_str());
    if (kind == "json") {
      writer.AddFile(name, kind, path);
    } else if (kind == "sqlite") {
      // SQLite may keep recent changes in a -wal file, which PackedKind leaves out, so a database
      // is packed from a snapshot and not from its own file.
      std::string ignored;
      if (SnapshotDatabase(path, snapshot_path, &ignored)) writer.AddFile(name, kind, snapshot_path);
    }
  }
  writer.Commit();
  return writer.packed_files();
}

// `source` copied to `target` through a private work file renamed into place.
void CopyArchive(const std::string& source, const std::string& target) {
  FileChunks in(source);
  if (!in.ok()) throw std::runtime_error("the new archive could not be read");
  PrivateFile out(target);
  std::string chunk;
  // An empty chunk marks the end of the file, so the last pass writes nothing. Any failure throws
  // before Commit, and the target name is not taken by half a copy.
  do {
    if (!in.Read(&chunk)) throw std::runtime_error("the new archive could not be read");
    out.Write(chunk);
  } while (!chunk.empty());
  out.Commit();
}

struct Outcome {
  std::string status;
  std::string message;
};

// Picks the text by what was reached, testing the failed network copy first: that case is a
// warning even when the cloud upload worked.
Outcome DescribeOutcome(const std::string& file_name, bool network_set, bool network_saved,
                        const std::string& network_error, bool upload, const CloudUpload& cloud) {
  Outcome outcome{"ok", ""};
  if (network_set && !network_saved) {
    outcome = {"warning", "Saved on this device (" + file_name +
                              "), but your Drive / shared folder was unreachable: " + network_error};
  } else if (network_saved && cloud.saved) {
    outcome.message = "Backup saved safely to Device, Your Drive & Remote Cloud (" + file_name + ").";
  } else if (cloud.saved) {
    outcome.message = "Backup saved safely to Device & Remote Cloud (" + file_name + ").";
  } else if (network_saved) {
    outcome.message = "Backup saved safely to Device & Your Drive folder (" + file_name + ").";
  } else {
    outcome.message = "Backup saved safely on this device (" + file_name + ").";
  }
  // Added to whichever text was chosen above, so when both the network folder and the cloud fail,
  // one message carries both errors.
  if (upload && !cloud.saved && !cloud.error.empty()) {
    outcome.status = "warning";
    outcome.message += " Remote Cloud note: " + cloud.error;
  }
  return outcome;
}

// Stores neither the request's texts nor a new due time. For a scheduled run BackupTick has
// already moved the due time on, so a failing folder is tried again after an interval and not at
// each tick.
ApiReply LocalWriteFailed(TQuorviManager& suite, const std::string& folder, const std::string& error) {
  {
    MutexLock lock(suite.Lock());
    BackupConfig config = LoadBackupConfig(suite);
    config.last_backup_at = LocalTimestamp();
    config.last_backup_status = "error";
    config.last_backup_message = "Local folder write failed: " + error;
    SaveBackupConfig(suite, config);
  }
  Notify(suite, suite.AppName() + " Backup Failed",
         "Could not save backup to " + folder + ": " + error, false, "error");
  return ErrorReply(500, "Could not save backup to " + folder + " (" + error + ").");
}

// Loads the configuration again because it may have changed while the archive was streaming. Only
// texts that the request itself gave are stored; a folder that came from a fallback is not written
// back as if the user had chosen it.
void RecordOutcome(TQuorviManager& suite, const BackupRunRequest& request, const RunSettings& settings,
                   const Outcome& outcome, bool cloud_saved, const std::string& local_path) {
  MutexLock lock(suite.Lock());
  BackupConfig config = LoadBackupConfig(suite);
  if (!Trim(request.password).empty()) {
    config.passphrase = settings.password;
    config.passphrase_unreadable = false;
  }
  if (!Trim(request.local_folder).empty()) config.local_folder = settings.local_folder;
  if (!Trim(request.network_folder).empty()) config.network_folder = settings.network_folder;
  if (!Trim(request.cloud_email).empty()) config.cloud_email = settings.cloud_email;
  const std::string now = LocalTimestamp();
  if (cloud_saved) config.last_cloud_backup_at = now;
  config.last_backup_at = now;
  config.last_backup_status = outcome.status;
  config.last_backup_message = outcome.message;
  config.last_backup_file = local_path;
  // Counts from the end of the run and replaces the time set by BackupTick. With an interval of
  // 86400 seconds, a tick at 1000 sets 87400, and a run ending at 1600 moves that to 88000. A
  // manual run postpones the next scheduled one in the same way.
  if (config.enabled) config.next_backup_epoch = std::time(nullptr) + IntervalSeconds(config.interval);
  SaveBackupConfig(suite, config);
}

std::string InlineData(const std::string& path, uint64_t size) {
  // A file of exactly 16 MiB is still encoded, into 22369624 characters. When file_size failed,
  // the size passed in is the largest uint64_t, so that case returns here too.
  if (size > kInlineDownloadLimit) return "";
  FileChunks in(path);
  std::string bytes, chunk;
  while (in.ok() && in.Read(&chunk) && !chunk.empty()) bytes += chunk;
  return Base64Encode(bytes);
}

// The caller must hold BackupRuns: the work files have fixed names in updates/, and two runs at
// once would overwrite each other's.
ApiReply RunUnderBackupMutex(TQuorviManager& suite, const BackupRunRequest& request) {
  const RunSettings settings = Settle(suite, request);
  if (!PassphraseUsable(settings.password))
    return ErrorReply(422, "Enter a backup password of at least 4 characters.");

  WorkFiles work;
  const std::string archive_path = suite.BaseDir() + "updates/backup_archive.json";
  work.paths.push_back(archive_path);
  const int packed = PackRecordFiles(suite, archive_path, work);

  const std::string file_name = BackupFileName(suite.AppSlug(), std::time(nullptr));
  const std::string local_path = Joined(settings.local_folder, file_name);
  try {
    SealBackupFile(archive_path, settings.password, local_path);
  } catch (const std::exception& e) {
    return LocalWriteFailed(suite, settings.local_folder, e.what());
  }
  // Old archives are pruned only after the new one is sealed in place, so a failed write does not
  // cost an existing backup.
  PruneBackups(settings.local_folder, settings.keep_count, suite.AppSlug());

  std::string network_path, network_error;
  bool network_saved = false;
  if (!settings.network_folder.empty()) {
    try {
      // Copies the sealed file instead of sealing again, so the network folder gets the same bytes
      // under the same name.
      CopyArchive(local_path, Joined(settings.network_folder, file_name));
      network_path = Joined(settings.network_folder, file_name);
      // Set before pruning: if PruneBackups throws, the copy still counts as saved and
      // DescribeOutcome does not report the folder as unreachable.
      network_saved = true;
      PruneBackups(settings.network_folder, settings.keep_count, suite.AppSlug());
    } catch (const std::exception& e) {
      network_error = e.what();
    }
  }

  CloudUpload cloud;
  if (settings.upload)
    cloud = UploadRemoteCloud(suite, file_name, settings.cloud_email, settings.password, local_path);

  const Outcome outcome = DescribeOutcome(file_name, !settings.network_folder.empty(), network_saved,
                                          network_error, settings.upload, cloud);
  RecordOutcome(suite, request, settings, outcome, cloud.saved, local_path);
  Notify(suite, suite.AppName() + (request.scheduled ? " Scheduled Backup Saved" : " Backup Saved"),
         outcome.message, false, "backup");

  std::error_code error;
  const uint64_t size = fs::file_size(local_path, error);
  JsonWriter w;
  w.BeginObject()
      .Member("ok", true)
      .Member("fileName", file_name)
      .Member("localPath", local_path)
      .Member("networkPath", network_path)
      .Member("networkSaved", network_saved)
      .Member("cloudSaved", cloud.saved)
      .Member("cloudError", cloud.error)
      .Member("packedFiles", packed)
      .Member("sizeBytes", static_cast<int64_t>(error ? 0 : size))
      .Member("status", outcome.status)
      .Member("message", outcome.message);
  if (request.include_data) w.Member("dataBase64", InlineData(local_path, size));
  w.EndObject();
  ApiReply reply;
  reply.body = w.Take();
  return reply;
}

// Records the unreadable password as the last run's error; true the first time, when the user
// is to be told.
bool RecordUnreadablePassword(TQuorviManager& suite, BackupConfig& config) REQUIRES(suite.Lock()) {
  // Compared before the message is overwritten below. The stored message doubles as the mark that
  // the user was told; once another outcome replaces it, the next unreadable password notifies
  // again.
  const bool first = config.last_backup_message != kPasswordUnreadableMessage;
  config.last_backup_at = LocalTimestamp();
  config.last_backup_status = "error";
  config.last_backup_message = std::string(kPasswordUnreadableMessage);
  SaveBackupConfig(suite, config);
  return first;
}

}  // namespace

// Judges by the lowercased ending alone: "Ledger.DB" gives "sqlite", "notes.json.bak" gives "".
std::string PackedKind(const std::string& file_name) {
  const std::string name = LowerAscii(file_name);
  for (const char* left_out : {"-wal", "-shm", "-journal", ".bak"})
    if (EndsWith(name, left_out)) return "";
  // Compared with the lowercased name, so both constants must be lowercase to match.
  if (name == kBackupConfigStore || name == kNotificationsStore) return "";
  if (EndsWith(name, ".sqlite3") || EndsWith(name, ".db")) return "sqlite";
  if (EndsWith(name, ".json")) return "json";
  return "";
}

ApiReply RunBackup(TQuorviManager& suite, const BackupRunRequest& request) {
  // Refuses at once instead of queueing behind a run that may take long. This thread keeps the
  // mutex while the worker runs, and because it waits, the references captured below stay valid.
  std::unique_lock<std::mutex> running(suite.BackupRuns(), std::try_to_lock);
  if (!running.owns_lock()) return ErrorReply(409, std::string(kBackupAlreadyRunning));
  ApiReply reply;
  RunAtBackgroundPriority([&] { reply = RunUnderBackupMutex(suite, request); });
  return reply;
}

void BackupTick(TQuorviManager& suite) {
  const int64_t now = std::time(nullptr);
  bool unreadable = false;
  bool tell_user = false;
  {
    MutexLock lock(suite.Lock());
    BackupConfig config = LoadBackupConfig(suite);
    // An epoch below 1 means that no due time has been set, and counts as due now.
    const bool due = config.enabled && (config.next_backup_epoch < 1 || config.next_backup_epoch <= now);
    unreadable = config.passphrase_unreadable;
    // A missing or short password returns without moving the due time, so the backup starts at the
    // first tick after a usable one is stored. An unreadable password passes on, to be reported
    // below.
    if (!due || (!unreadable && !PassphraseUsable(config.passphrase))) return;
    // Both branches below save this before the lock is released, so a tick that comes during the
    // run does not find the backup due again.
    config.next_backup_epoch = now + IntervalSeconds(config.interval);
    if (unreadable)
      tell_user = RecordUnreadablePassword(suite, config);
    else
      SaveBackupConfig(suite, config);
  }
  if (unreadable) {
    if (tell_user)
      Notify(suite, suite.AppName() + " Backup Failed", kPasswordUnreadableMessage, false, "error");
    return;
  }
  // Blank texts make Settle take the configured values. The reply is dropped, since the outcome is
  // kept in the configuration; if another run holds the mutex, this one is skipped.
  BackupRunRequest request;
  request.scheduled = true;
  RunBackup(suite, request);
}

}  // namespace zc
