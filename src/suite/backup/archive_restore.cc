/*
 * Turns one backup file, uploaded or picked from a backup folder, back into the live ledger and
 * JSON stores. RestoreArchive drives the work: it reads the settings, opens the sealed file and
 * splits it into entry files inside a WorkFolder, then checks the entries and sorts them into a
 * RestorePlan. The plan holds pointers into the archive's contents, and both the ledger step and
 * PlaceStores work from it. The backup-runs mutex is taken first and the ledger or the suite lock
 * inside it; the suite lock used for the settings is released before that.
 */
#include "suite/backup/archive_restore.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text.h"
#include "suite/backup/backup_archive.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/backup_envelope.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/base64_stream.h"
#include "suite/backup/database_snapshot.h"
#include "suite/backup/file_chunks.h"
#include "suite/backup/private_file.h"
#include "suite/core/store_reply.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/notifications.h"

namespace zc {

namespace {

ApiReply Refuse(int status, const std::string& message) {
  return StoreReply(status, StoreJson{{"ok", false}, {"error", message}});
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Cuts at the last slash of either kind: "a\b/c.json" gives "c.json", and a path ending in a slash
// gives "", which Restorable turns down.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A private folder for the restore's files, removed with everything in it on every path.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& parent) {
    CreatePrivateFolder(parent);
    // mkdtemp overwrites the six X's in this buffer, so the name must be a writable string, and
    // `parent` must already end in a slash.
    std::string pattern = parent + "restore_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("Could not create directory: " + parent);
    path_ = pattern + "/";
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Settings {
  std::string password;
  std::string local_folder;
  std::string network_folder;
};

Settings ReadSettings(TQuorviManager& suite, const StoreJson& request) {
  MutexLock lock(suite.Lock());
  const BackupConfig config = LoadBackupConfig(suite);
  Settings settings{Trim(StoreString(request, "passphrase", "")), EffectiveLocalFolder(suite, config),
                    Trim(config.network_folder)};
  // A typed password under 4 bytes gives way to the stored one: "abc" is dropped, "abcd" is kept.
  // RestoreArchive repeats the length test, as the stored one may be short or empty too.
  if (settings.password.size() < 4) settings.password = Trim(config.passphrase);
  return settings;
}

// Decodes base64 text, handed over in pieces (an empty piece ends it), into a private file.
bool DecodeUpload(const std::function<bool(std::string*)>& next_piece, const std::string& path) {
  Base64Stream decoder;
  PrivateFile out(path);
  std::string piece, bytes;
  bool any = false;
  while (next_piece(&piece) && !piece.empty()) {
    bytes.clear();
    if (!decoder.Add(piece, &bytes)) return false;
    any = any || !bytes.empty();
    out.Write(bytes);
  }
  // Text that decodes to no bytes fails just as bad base64 does, and both leave before Commit.
  if (!decoder.Finish() || !any) return false;
  out.Commit();
  return true;
}

bool DecodeUploadText(std::string_view text, const std::string& path) {
  return DecodeUpload([text, given = false](std::string* piece) mutable {
    piece->assign(given ? std::string_view() : text);
    given = true;
    return true;
  }, path);
}

bool DecodeUploadFile(const std::string& text_file, const std::string& path) {
  FileChunks text(text_file);
  return text.ok() && DecodeUpload([&text](std::string* piece) { return text.Read(piece); }, path);
}

bool IsDatabaseEntry(const ArchiveEntry& entry) {
  const std::string name = Lower(entry.name);
  return Lower(Trim(entry.kind)) == "sqlite" || EndsWith(name, ".sqlite3") || EndsWith(name, ".db");
}

// The archive's entries sorted for the restore.
struct RestorePlan {
  // The pointers lead into ArchiveContents::files, so the contents must outlive the plan and stay
  // unchanged.
  const ArchiveEntry* ledger = nullptr;     // the live ledger's entry
  std::vector<const ArchiveEntry*> stores;  // JSON stores
  std::vector<std::string> skipped;         // databases other than the live ledger
};

bool Restorable(const ArchiveEntry& entry) {
  // DamagedEntryMessage and PlanRestore share this test, so an entry left out of the check is left
  // out of the restore too. "sub/a.json" passes and is later placed as "a.json"; "../a.json" does
  // not.
  return !FileNamePart(entry.name).empty() && entry.name.find("..") == std::string::npos;
}

// "" when every entry's content is whole, else the refusal's message.
std::string DamagedEntryMessage(const ArchiveContents& contents) {
  for (const ArchiveEntry& entry : contents.files) {
    if (!Restorable(entry)) continue;
    if (entry.data_path.empty()) return "This backup file appears damaged (" + entry.name + ").";
    const std::string digest = Lower(Trim(entry.sha256));
    if (!digest.empty() && digest != entry.actual_sha256)
      return "Backup file appears damaged or incomplete (" + entry.name + ").";
  }
  return "";
}

RestorePlan PlanRestore(const ArchiveContents& contents, const std::string& ledger_name) {
  RestorePlan plan;
  for (const ArchiveEntry& entry : contents.files) {
    const std::string name = FileNamePart(entry.name);
    if (!Restorable(entry) || Lower(name) == kBackupConfigStore) continue;  // the device keeps its own backup settings
    // An entry that is neither a database nor a .json file ends up in neither list, so the reply
    // does not mention it.
    if (IsDatabaseEntry(entry)) {
      // The first entry with the live ledger's exact name wins; a second one, or any database when
      // the ledger name is empty, is reported as skipped.
      if (!ledger_name.empty() && name == ledger_name && !plan.ledger) plan.ledger = &entry;
      else plan.skipped.push_back(name);
    } else if (EndsWith(Lower(name), ".json")) {
      plan.stores.push_back(&entry);
    }
  }
  return plan;
}

// Renames the staged stores into data/; a store that cannot be moved is skipped, not counted.
int PlaceStores(TQuorviManager& suite, const RestorePlan& plan, std::vector<std::string>* credentials) {
  MutexLock lock(suite.Lock());
  CreatePrivateFolder(suite.BaseDir() + "data/");
  int placed = 0;
  bool integrations = false;
  for (const ArchiveEntry* entry : plan.stores) {
    const std::string name = FileNamePart(entry->name);
    // The work folder and data/ both lie under BaseDir; rename replaces an existing store in one
    // step but cannot cross filesystems. Of two entries with the same file name, the later
    // replaces the earlier and both are counted.
    if (std::rename(entry->data_path.c_str(), (suite.BaseDir() + "data/" + name).c_str()) != 0) continue;
    ++placed;
    integrations = integrations || name == kIntegrationsStore;
  }
  if (integrations) LoadIntegrations(suite, credentials);
  return placed;
}

}  // namespace

ApiReply RestoreArchive(TQuorviManager& suite, const StoreJson& request, const std::string& upload_file) {
  const Settings settings = ReadSettings(suite, request);
  if (settings.password.size() < 4)
    return Refuse(422, "Enter your backup password to unlock and restore this backup.");

  // Declared ahead of the early returns below, so each of them removes the opened archive and the
  // entry files on its way out.
  WorkFolder work(suite.BaseDir() + "updates/");
  std::string backup_path;
  const std::string upload = Trim(StoreString(request, "dataBase64", ""));
  const std::string file_path = Trim(StoreString(request, "filePath", ""));
  const bool uploaded = !upload.empty() || !upload_file.empty();
  if (uploaded) {
    backup_path = work.path() + "upload.qrvbkp";
    // Text in the request wins over the upload file, and an upload of either sort wins over
    // "filePath".
    const bool decoded =
        upload.empty() ? DecodeUploadFile(upload_file, backup_path) : DecodeUploadText(upload, backup_path);
    if (!decoded) return Refuse(422, "Uploaded backup file could not be decoded.");
  } else if (!file_path.empty()) {
    const auto listed = ListedArchivePath(file_path, settings.local_folder, settings.network_folder);
    if (!listed) return Refuse(404, "Selected backup archive file could not be read from folder.");
    backup_path = *listed;
  } else {
    return Refuse(422, "Select a saved backup from the list or choose a backup file to restore.");
  }

  const std::string archive_path = work.path() + "archive.json";
  std::string error;
  try {
    if (!OpenBackupFile(backup_path, settings.password, archive_path, &error)) return Refuse(403, error);
  } catch (const std::runtime_error&) {
    // An upload was just written by this function, so failing to read it is not a wrong selection
    // and goes to the caller; for a listed file the same error becomes a 404.
    if (uploaded) throw;
    return Refuse(404, "Selected backup archive file could not be read from folder.");
  }
  ArchiveContents contents;
  if (!ReadArchive(archive_path, work.path(), &contents, &error))
    return Refuse(422, std::string(kNotABackupMessage));
  std::remove(archive_path.c_str());
  if (contents.magic != kArchiveMagic) return Refuse(422, "Unsupported backup archive version.");
  const std::string slug = Lower(Trim(contents.info.app_slug));
  // An archive without a slug is accepted. Only the archive's side is lower-cased, so AppSlug()
  // has to be lower-case to match.
  if (!slug.empty() && slug != suite.AppSlug())
    return Refuse(422, "This backup belongs to '" + slug + "' and cannot be restored into '" +
                           suite.AppSlug() + "'.");
  if (contents.files.empty()) return Refuse(422, "Backup archive contains no restorable files.");

  if (const std::string damaged = DamagedEntryMessage(contents); !damaged.empty()) return Refuse(422, damaged);

  // Held until the function returns, which covers the ledger, the stores and the notification.
  std::lock_guard<std::mutex> run(suite.BackupRuns());
  RestorePlan plan;
  int restored = 0;
  const bool books_restored = suite.WithLedgerHeld([&](const std::string& ledger_path) {
    plan = PlanRestore(contents, FileNamePart(ledger_path));
    // An archive without this ledger's entry still counts as success here, so its JSON stores get
    // restored.
    if (!plan.ledger) return true;
    if (!RestoreDatabase(ledger_path, plan.ledger->data_path, &error)) {
      error = "Could not restore your records (" + plan.ledger->name + "): " + error;
      return false;
    }
    ++restored;
    return true;
  });
  if (!books_restored) return Refuse(500, error);

  std::vector<std::string> credentials;
  // With the ledger restored and two of three stores moved, the count is 1 + 2 = 3.
  restored += PlaceStores(suite, plan, &credentials);

  const std::string created_at = contents.info.created_at;
  Notify(suite, suite.AppName() + " Backup Restored",
         "Restored " + std::to_string(restored) + " record file(s) from backup taken " +
             (created_at.empty() ? "earlier" : created_at) + ".",
         false, "restore");
  return StoreReply(200, StoreJson{{"ok", true},
                                   {"restoredFiles", restored},
                                   {"skippedFiles", plan.skipped},
                                   {"credentialsToReenter", credentials},
                                   {"backupCreatedAt", created_at},
                                   {"backupVersion", contents.info.version},
                                   {"message", "Backup (" + (created_at.empty() ? std::string("saved") : created_at) +
                                                   ") restored safely!"}});
}

ApiReply PostBackupRestore(TQuorviManager& suite, ApiRequest& request) {
  StoreJson body = StoreJson::parse(request.body, nullptr, false);
  // parse is told not to throw, so a malformed body arrives as a non-object and is treated as an
  // empty request; the stored password can still apply.
  if (!body.is_object()) body = StoreJson::object();
  const auto upload = request.large_members.find("dataBase64");
  return RestoreArchive(suite, body, upload == request.large_members.end() ? "" : upload->second);
}

}  // namespace zc
