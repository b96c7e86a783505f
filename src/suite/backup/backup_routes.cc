/*
 * Answers the backup page's requests: status, saving the settings, running a backup now,
 * downloading an archive and picking a folder. Handlers that need the configuration copy it under
 * the suite lock and release the lock before they touch backup folders, which may be slow. Saving
 * merges the body into the loaded configuration, stores it and answers with the same status
 * document as a plain status request. Folders sent by the page are checked before they are saved
 * or used, and downloads accept only a file name, which is looked up in the configured folders.
 */
#include "suite/backup/backup_routes.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/backup_run.h"
#include "suite/backup/backup_survey.h"
#include "suite/backup/folder_picker.h"
#include "suite/messaging/integrations.h"

namespace zc {

namespace {

ApiReply JsonReply(const StoreJson& value) {
  ApiReply reply;
  reply.body = value.dump();
  return reply;
}

// The status document: the configuration copied under the lock, the folders surveyed without it.
ApiReply StatusReply(TQuorviManager& suite) {
  StoreJson view;
  std::string local_folder, network_folder;
  {
    MutexLock lock(suite.Lock());
    const BackupConfig config = LoadBackupConfig(suite);
    const bool notifications = IntegrationSwitch(LoadIntegrations(suite), "notificationsEnabled");
    view = BackupConfigView(suite, config, notifications);
    // The folder really in use, since the stored text may be blank.
    local_folder = EffectiveLocalFolder(suite, config);
    network_folder = Trim(config.network_folder);
  }
  const FolderSurvey survey =
      SurveyBackupFolders(local_folder, network_folder, DefaultCloudDriveRoots(), suite.AppSlug());
  StoreJson status = StoreJson::object();
  status["ok"] = true;
  status["config"] = std::move(view);
  status["backups"] = survey.backups;
  status["detectedDrives"] = survey.detected_drives;
  return JsonReply(status);
}

int64_t KeepCount(const nlohmann::json& value) {
  // Anything but a number, a numeric text included, gives 30. Of numbers, 1 becomes 3, 1000
  // becomes 365 and 12.9 becomes 12. The lower bound also stays clear of counts below 2, for which
  // PruneBackups does nothing.
  const int64_t count = value.is_number() ? value.get<int64_t>() : 30;
  return std::clamp<int64_t>(count, 3, 365);
}

// The refusal for a folder member of the body, "" when it is absent, blank or usable.
std::string FolderRefusal(const nlohmann::json& body, const char* member) {
  const std::string folder = Trim(TextMember(body, member));
  return folder.empty() ? "" : BackupFolderRefusal(folder);
}

bool IsBareArchiveName(const std::string& name) {
  // Both kinds of slash and any ".." are refused, even inside a name such as "a..b.qrvbkp", so
  // that joining the name to a folder cannot lead out of it.
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos && LowerAscii(name).ends_with(kArchiveExtension);
}

// A name for the Content-Disposition header: the archive's name with anything but letters,
// digits, ".", "-" and "_" replaced, so no quote or line break reaches the header.
std::string AttachmentName(const std::string& name) {
  std::string safe = name;
  // Works byte by byte: in the default C locale a two-byte UTF-8 letter becomes "__". The cast is
  // needed because isalnum is undefined for negative values.
  for (char& c : safe)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  return safe;
}

// The archive's bytes for the browser to save, streamed from disk.
ApiReply RawArchiveReply(const std::string& path, const std::string& name) {
  ApiReply reply;
  reply.source = FileSource(path);
  // The path was checked earlier, but the file can be gone by now, for instance through pruning.
  if (!reply.source) return ErrorReply(404, "Backup archive file not found on disk.");
  reply.content_type = "application/octet-stream";
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + AttachmentName(name) + "\"");
  return reply;
}

// The JSON answer with the archive in "dataBase64", encoded as it is sent: an archive of
// hundreds of megabytes never sits in memory.
ApiReply Base64ArchiveReply(const std::string& path, const std::string& name) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  if (error) return ErrorReply(404, "Backup archive file not found on disk.");
  // The object is written in two halves around the data. Base64 contains no character that JSON
  // must escape, so it can be streamed between the quotes as it is. sizeBytes is the archive's
  // size, not the longer encoded one.
  std::string before = "{\"ok\":true,\"fileName\":\"" + JsonEscape(name) +
                       "\",\"sizeBytes\":" + std::to_string(size) + ",\"dataBase64\":\"";
  ApiReply reply;
  reply.source = Base64FileSource(std::move(before), path, "\"}");
  if (!reply.source) return ErrorReply(404, "Backup archive file not found on disk.");
  return reply;
}

}  // namespace

ApiReply GetBackupStatus(TQuorviManager& suite, ApiRequest&) { return StatusReply(suite); }

ApiReply PostBackupConfig(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  // Both folders are checked before the lock is taken and before anything is changed. The check
  // may create a folder, which can be slow on a network mount.
  for (const char* member : {"localFolder", "networkFolder"})
    if (const std::string refusal = FolderRefusal(body, member); !refusal.empty())
      return ErrorReply(422, refusal);
  {
    MutexLock lock(suite.Lock());
    BackupConfig config = LoadBackupConfig(suite);
    // A member absent from the body leaves the stored value alone, so the page may send just what
    // changed.
    if (body.contains("enabled")) config.enabled = BoolMember(body, "enabled");
    if (body.contains("interval")) config.interval = NormalizeInterval(TextMember(body, "interval"));
    if (body.contains("localFolder")) {
      config.local_folder = Trim(TextMember(body, "localFolder"));
      // A blank local folder goes back to the default, whereas a blank network folder below is
      // stored blank and means none.
      if (config.local_folder.empty()) config.local_folder = suite.BaseDir() + "backups";
    }
    if (body.contains("networkFolder")) config.network_folder = Trim(TextMember(body, "networkFolder"));
    if (body.contains("remoteCloudEnabled")) config.remote_cloud_enabled = BoolMember(body, "remoteCloudEnabled");
    if (body.contains("cloudEmail")) config.cloud_email = LowerAscii(Trim(TextMember(body, "cloudEmail")));
    // A blank password keeps the stored one, so other settings can be saved without typing it
    // again.
    if (const std::string password = Trim(TextMember(body, "passphrase")); !password.empty()) {
      config.passphrase = password;
      // Without this the save would keep the old sealed text in place of the new password.
      config.passphrase_unreadable = false;
    }
    if (body.contains("keepCount")) config.keep_count = KeepCount(body["keepCount"]);
    // Tested after the merge, so a password sent in the same request counts. Returning here stores
    // nothing, because only the local copy was changed. A stored password that could not be opened
    // reads as "" and is refused too.
    if (config.enabled && !PassphraseUsable(config.passphrase))
      return ErrorReply(422, "Set a backup password (at least 4 characters) before turning on automatic backups.");
    // Each save starts the interval anew: with "6hours" the next run is due 21600 seconds from
    // now, however close the previous due time was.
    config.next_backup_epoch = config.enabled ? std::time(nullptr) + IntervalSeconds(config.interval) : 0;
    SaveBackupConfig(suite, config);
    // This switch lives in the integrations store, not in the backup configuration. Loading the
    // whole store and changing one member under the lock keeps its other settings.
    if (body.contains("notificationsEnabled")) {
      StoreJson settings = LoadIntegrations(suite);
      settings["notificationsEnabled"] = BoolMember(body, "notificationsEnabled");
      SaveIntegrations(suite, settings);
    }
  }
  // Called after the lock's block has ended, because it takes the lock itself and then reads the
  // folders without it.
  return StatusReply(suite);
}

ApiReply PostBackupRunNow(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  BackupRunRequest run;
  run.password = TextMember(body, "passphrase");
  run.local_folder = TextMember(body, "localFolder");
  run.network_folder = TextMember(body, "networkFolder");
  run.cloud_email = TextMember(body, "cloudEmail");
  run.include_data = BoolMember(body, "downloadBase64");
  run.upload_to_cloud = BoolMember(body, "uploadToCloud");
  // A folder given for this run passes the same check as a saved one, before the run starts. A
  // blank one is not checked and is handed on blank.
  for (const std::string* folder : {&run.local_folder, &run.network_folder})
    if (!Trim(*folder).empty())
      if (const std::string refusal = BackupFolderRefusal(Trim(*folder)); !refusal.empty())
        return ErrorReply(422, refusal);
  return RunBackup(suite, run);
}

ApiReply GetBackupDownload(TQuorviManager& suite, ApiRequest& request) {
  const std::string name = Trim(request.Param("file"));
  if (!IsBareArchiveName(name)) return ErrorReply(422, "Invalid backup filename.");
  std::string local_folder, network_folder;
  {
    // Only the two configured folders are copied out; the request itself has no say in where to
    // look.
    MutexLock lock(suite.Lock());
    const BackupConfig config = LoadBackupConfig(suite);
    local_folder = EffectiveLocalFolder(suite, config);
    network_folder = Trim(config.network_folder);
  }
  // Adds a slash only where the folder lacks one. An empty folder gives the bare name, a relative
  // path that ListedArchivePath refuses.
  const auto in = [&name](const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
  };
  std::optional<std::string> path;
  // Any source text containing "network" in any case selects the network folder, provided one is
  // configured; all other requests start with the local folder.
  if (LowerAscii(request.Param("source")).find("network") != std::string::npos && !network_folder.empty())
    path = ListedArchivePath(in(network_folder), "", network_folder);
  else
    path = ListedArchivePath(in(local_folder), local_folder, "");
  // Covers an archive that is no longer in the local folder but still has its copy in the network
  // folder.
  if (!path && !network_folder.empty()) path = ListedArchivePath(in(network_folder), "", network_folder);

  if (!path) return ErrorReply(404, "Backup archive file not found on disk.");
  // Only the exact value "1" sends the file itself; anything else, or no value, gets the JSON
  // form.
  return request.Param("raw") == "1" ? RawArchiveReply(*path, name) : Base64ArchiveReply(*path, name);
}

ApiReply PostBackupPickFolder(TQuorviManager&, ApiRequest& request) {
  // Runs without the suite lock, as the choice may wait on a person for any length of time.
  const std::optional<std::string> chosen = PickFolder(Trim(TextMember(request.JsonBodyOrEmpty(), "initialPath")));
  JsonWriter w;
  w.BeginObject();
  // A blank choice is treated like a cancelled one. Cancelling is an ordinary answer with "ok"
  // false and does not go through ErrorReply.
  if (chosen && !Trim(*chosen).empty())
    w.Member("ok", true).Member("path", Trim(*chosen));
  else
    w.Member("ok", false).Member("cancelled", true);
  w.EndObject();
  ApiReply reply;
  reply.body = w.Take();
  return reply;
}

}  // namespace zc
