// Backup runs, the schedule and the backup screen's routes: what an archive holds and how it
// opens, the outcome recorded and answered, pruning, runs that never overlap, the lost password,
// the scheduler's tick and the download's refusals.
#include "suite/backup/backup_run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base64.h"
#include "suite/backup/backup_archive.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/backup_envelope.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path, const std::string& bytes = "x") { std::ofstream(path) << bytes; }

// Binary mode keeps the bytes as they are, which matters for comparing sealed archives.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The reply's body, read from its source when it streams one.
std::string BodyOf(const ApiReply& reply) {
  if (!reply.source) return reply.body;
  std::string body;
  // Asks for up to 65536 bytes at the offset reached so far. An empty piece ends the loop, since
  // otherwise a source that delivers less than its size would keep it running for ever.
  while (body.size() < reply.source->Size()) {
    const std::string_view piece = reply.source->Read(body.size(), 1 << 16);
    if (piece.empty()) break;
    body.append(piece);
  }
  return body;
}

// The assertion leaves only this helper, not the test that called it, and needs a function that
// returns void.
void ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Gives the first column of the first row, or an empty string if opening, preparing or stepping
// fails. The text is copied before the finalize because SQLite owns the column's memory;
// finalizing a null statement does nothing.
std::string FirstText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string text;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return text;
}

// Sets PATH for the suite's notify-send before the suite exists, and back afterwards.
class FakeDesktop {
 public:
  // Copies the old value before setenv replaces it. PATH has to be set when this runs, as a string
  // cannot be built from a null pointer.
  FakeDesktop() : old_path_(std::getenv("PATH")) { setenv("PATH", fakes_.Path().c_str(), 1); }
  ~FakeDesktop() { setenv("PATH", old_path_.c_str(), 1); }

 private:
  const std::string old_path_;
  testing::FakePrograms fakes_{{"notify-send"}};
};

// Drives the suite through its request handler, as the backup screen does, and reads the outcome
// back from the stores and folders. Config and Save hold the lock for just their one call, so the
// routes and the tick, called on the same thread, do not find it taken.
class BackupRunTest : public ::testing::Test {
 protected:
  // Builds a request from the local machine and hands it directly to the suite, with no network
  // between. The result is dereferenced, so the path must be one that the suite answers.
  ApiReply Call(const std::string& method, const std::string& path, const std::string& body = "",
                std::multimap<std::string, std::string> params = {}) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.params = std::move(params);
    request.client_address = "127.0.0.1";
    return *suite_.HandleSuiteRequest(request);
  }
  ApiReply Download(std::multimap<std::string, std::string> params) {
    return Call("GET", "/api/quorvi/backup/download", "", std::move(params));
  }
  ApiReply RunNow(const std::string& body) { return Call("POST", "/api/quorvi/backup/run-now", body); }
  BackupConfig Config() {
    MutexLock lock(suite_.Lock());
    return LoadBackupConfig(suite_);
  }
  void Save(const BackupConfig& config) {
    MutexLock lock(suite_.Lock());
    SaveBackupConfig(suite_, config);
  }
  // The newest notification stands first, so the tests look for a run's message at index 0.
  StoreJson Notifications() const {
    return ReadStore(suite_.StorePath(kNotificationsStore), StoreJson::array());
  }
  std::string Backups() const { return dir_.path() + "backups"; }
  // Iterating throws when the folder is missing, so an empty list also proves that the folder
  // exists.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these three matters: PATH is changed before the suite is built, and the suite is
  // destroyed before its folder is removed and PATH is restored.
  FakeDesktop desktop_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

// An empty kind means the file is not packed. The extension decides, in either case of letters, so
// "-wal", "-shm", "-journal" and ".bak" endings drop out by themselves. The backup configuration
// and the notifications are JSON as well and have to be excluded by name, again without regard to
// case.
TEST(PackedKindTest, DatabasesAndStoresArePackedButWorkFilesAndDeviceSettingsAreNot) {
  const std::pair<const char*, const char*> cases[] = {
      {"zarvo_coop.sqlite3", "sqlite"}, {"Other.DB", "sqlite"}, {"quorvi_business.json", "json"},
      {"zarvo_coop.sqlite3-wal", ""},   {"zarvo_coop.sqlite3-shm", ""}, {"x.db-journal", ""},
      {"zarvo_coop.sqlite3.pre_restore.bak", ""}, {"quorvi_backup_config.json", ""},
      {"Quorvi_Notifications.json", ""}, {"notes.txt", ""}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(PackedKind(name), kind) << name;
}

TEST_F(BackupRunTest, ARunSealsTheLedgerSnapshotAndStoresAndRemembersTheNewPassword) {
  const std::string ledger = suite_.StorePath("zarvo_coop.sqlite3");
  // The ledger is left in WAL mode, so the snapshot is taken from a database that uses a
  // write-ahead log.
  ExecSql(ledger, "PRAGMA journal_mode=WAL; CREATE TABLE farmers(name TEXT); INSERT INTO farmers VALUES ('Wanjiku');");
  Touch(suite_.StorePath(kBusinessStore), R"({"name":"Kiambu Dairy"})");
  // This file and the JSON in the subfolder must stay out of the archive, which is why packedFiles
  // is 2 below.
  Touch(suite_.StorePath("notes.txt"));
  fs::create_directory(suite_.StorePath("sub"));
  Touch(suite_.StorePath("sub/inner.json"), "{}");

  const ApiReply reply = RunNow(R"({"passphrase":"  maziwa-2026 "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const StoreJson answer = StoreJson::parse(reply.body);
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_EQ(answer["message"], "Backup saved safely on this device (" + answer["fileName"].get<std::string>() + ").");
  EXPECT_EQ(answer["packedFiles"], 2);
  // The archive travels in the answer only when the request asks for it, as the second run does.
  EXPECT_FALSE(answer.contains("dataBase64"));
  const std::string local_path = answer["localPath"];
  EXPECT_EQ(fs::path(local_path).parent_path(), fs::path(Backups()));
  EXPECT_EQ(answer["sizeBytes"], fs::file_size(local_path));
  // Compares all permission bits, so an archive that others could read fails too.
  EXPECT_EQ(fs::status(local_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const std::string work = dir_.path() + "work";
  fs::create_directory(work);
  std::string error;
  // The wrong password comes first and aims at the same output path, so the refusal must not get
  // in the way of the proper opening after it.
  EXPECT_FALSE(OpenBackupFile(local_path, "wrong-pass", work + "/a.json", &error));
  ASSERT_TRUE(OpenBackupFile(local_path, "maziwa-2026", work + "/a.json", &error)) << error;
  ArchiveContents contents;
  // Unpacks the opened archive into the work folder; each entry's data_path then points to a file
  // that can be read directly.
  ASSERT_TRUE(ReadArchive(work + "/a.json", work, &contents, &error)) << error;
  ASSERT_EQ(contents.files.size(), 2u);
  EXPECT_EQ(contents.files[0].name, kBusinessStore);
  EXPECT_EQ(ReadAll(contents.files[0].data_path), R"({"name":"Kiambu Dairy"})");
  EXPECT_EQ(contents.files[1].name, "zarvo_coop.sqlite3");
  EXPECT_EQ(contents.files[1].kind, "sqlite");
  // Runs a query on the packed copy, which shows that the snapshot is a whole database and not
  // merely a file of the right name.
  EXPECT_EQ(FirstText(contents.files[1].data_path, "SELECT name FROM farmers"), "Wanjiku");

  const BackupConfig config = Config();
  // The run stored the password it was given, with the blanks trimmed; the archive above opened
  // with that same trimmed form.
  EXPECT_EQ(config.passphrase, "maziwa-2026");
  EXPECT_EQ(config.last_backup_status, "ok");
  EXPECT_EQ(config.last_backup_file, local_path);
  EXPECT_EQ(Notifications().at(0)["title"], "ZarvoCoop Backup Saved");
  EXPECT_EQ(Names(dir_.path() + "updates"), std::vector<std::string>{});  // no work file left

  // A run without a password uses the stored one and may carry the archive for a download.
  const StoreJson again = StoreJson::parse(RunNow(R"({"downloadBase64":true})").body);
  // Decoding gives an optional, so text that is not valid base64 fails the comparison instead of
  // crashing the test.
  EXPECT_EQ(Base64Decode(again["dataBase64"].get<std::string>()), ReadAll(again["localPath"]));
}

TEST_F(BackupRunTest, AShortPasswordWritesNothingAndABusyRunIsRefused) {
  // Five characters as typed but three once trimmed, one below the minimum.
  const ApiReply short_password = RunNow(R"({"passphrase":" abc "})");
  EXPECT_EQ(short_password.status, 422);
  EXPECT_NE(short_password.body.find("Enter a backup password of at least 4 characters."), std::string::npos);
  EXPECT_TRUE(Names(Backups()).empty());

  // This thread holds the run lock itself, so a request that waited for it would never come back.
  // The run has to try the lock and answer 409 at once.
  std::unique_lock<std::mutex> running(suite_.BackupRuns());
  const ApiReply busy = RunNow(R"({"passphrase":"maziwa-2026"})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_NE(busy.body.find("A backup is already running."), std::string::npos);
  running.unlock();
  // The same request succeeds once the lock is free, so the refusal left nothing blocked.
  EXPECT_EQ(RunNow(R"({"passphrase":"maziwa-2026"})").status, 200);
}

TEST_F(BackupRunTest, PruningKeepsTheNewestOfThisProgramInBothFoldersAndNothingElse) {
  const std::string network = dir_.path() + "drive";
  fs::create_directory(network);
  // Both folders start with five dated archives of this program and two files that pruning must
  // ignore.
  for (const std::string& folder : {Backups(), network}) {
    for (const char* old : {"20240101_000000", "20240102_000000", "20240103_000000", "20240104_000000",
                            "20240105_000000"})
      Touch(folder + "/zarvo-coop_" + old + ".qrvbkp");
    Touch(folder + "/other-app_20200101_000000.qrvbkp");
    Touch(folder + "/zarvo-coop_notes.txt");
  }
  BackupConfig config = Config();
  // The new archive counts among the three, so of the five old ones just those of 4 and 5 January
  // stay.
  config.keep_count = 3;
  Save(config);

  // The network folder arrives with the request, is used for this run and, as the last line
  // checks, is remembered in the configuration.
  const StoreJson answer =
      StoreJson::parse(RunNow(R"({"passphrase":"maziwa-2026","networkFolder":")" + network + R"("})").body);
  EXPECT_TRUE(answer["networkSaved"]);
  EXPECT_EQ(answer["message"], "Backup saved safely to Device & Your Drive folder (" +
                                   answer["fileName"].get<std::string>() + ").");
  const std::string name = answer["fileName"];
  // The fresh name sorts after the 2024 ones and before "notes", because digits come before
  // letters.
  for (const std::string& folder : {Backups(), network})
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"other-app_20200101_000000.qrvbkp",
                                                       "zarvo-coop_20240104_000000.qrvbkp",
                                                       "zarvo-coop_20240105_000000.qrvbkp", name,
                                                       "zarvo-coop_notes.txt"}))
        << folder;
  // Each sealing draws a new salt, so equal bytes mean that one sealed archive went to both places
  // and was not sealed twice.
  EXPECT_EQ(ReadAll(Backups() + "/" + name), ReadAll(network + "/" + name));
  EXPECT_EQ(Config().network_folder, network);
}

TEST_F(BackupRunTest, AnUnwritableNetworkFolderWarnsAndAnUnwritableLocalFolderFails) {
  // No folder can be made below a plain file, whoever runs the test; taking away write permission
  // would not stop root.
  const std::string blocker = dir_.path() + "blocker";
  Touch(blocker);  // a file where a folder should be

  // A first good run stores the password, so the later runs can send an empty object.
  const StoreJson warned = StoreJson::parse(RunNow(R"({"passphrase":"maziwa-2026"})").body);
  ASSERT_TRUE(warned["ok"]);
  BackupConfig config = Config();
  // Written straight to the store, so it is the run that meets the unusable folder and not a check
  // on the request.
  config.network_folder = blocker + "/drive";
  Save(config);
  const StoreJson answer = StoreJson::parse(RunNow("{}").body);
  EXPECT_FALSE(answer["networkSaved"]);
  // The local copy succeeded, so a failed network copy lowers the outcome to a warning and does
  // not fail the run.
  EXPECT_EQ(answer["status"], "warning");
  // rfind with position 0 tests for a prefix. The reason after "but" is left open because it
  // depends on the system's error text.
  EXPECT_EQ(answer["message"].get<std::string>().rfind("Saved on this device (" +
                                                           answer["fileName"].get<std::string>() + "), but",
                                                       0),
            0u);

  config = Config();
  // Without the local copy there is no backup, so this is an error, recorded in the configuration
  // as well as answered.
  config.local_folder = blocker + "/backups";
  Save(config);
  const ApiReply failed = RunNow("{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("Could not save backup to " + blocker + "/backups ("), std::string::npos);
  EXPECT_EQ(Config().last_backup_status, "error");
  EXPECT_EQ(Notifications().at(0)["title"], "ZarvoCoop Backup Failed");
}

TEST_F(BackupRunTest, TheTickRunsOnlyWhenOnAndDueAndMovesTheDueTimeOn) {
  BackupConfig config = Config();
  config.passphrase = "maziwa-2026";
  Save(config);
  // The password is set and the due time is still 0, so being switched off is the one thing that
  // holds this tick back.
  BackupTick(suite_);  // off
  EXPECT_TRUE(Names(Backups()).empty());

  config.enabled = true;
  config.interval = "hourly";
  // Ten minutes ahead: switched on, but not due.
  config.next_backup_epoch = std::time(nullptr) + 600;
  Save(config);
  BackupTick(suite_);  // not yet due
  EXPECT_TRUE(Names(Backups()).empty());

  // Zero lies in the past, so the backup is due at once.
  config.next_backup_epoch = 0;
  Save(config);
  BackupTick(suite_);
  EXPECT_EQ(Names(Backups()).size(), 1u);
  // The next run is counted from now and not from the old due time: 0 + 3600 would still be in the
  // past, and the following tick would run again. Five seconds allow for the run itself.
  EXPECT_NEAR(static_cast<double>(Config().next_backup_epoch), std::time(nullptr) + 3600.0, 5.0);
  EXPECT_EQ(Notifications().at(0)["title"], "ZarvoCoop Scheduled Backup Saved");
}

TEST_F(BackupRunTest, APasswordThatCannotBeOpenedIsRecordedAsAnErrorAndNotifiedOnce) {
  // A sealed value that this suite cannot open, with automatic backups on.
  Touch(suite_.StorePath(kBackupConfigStore),
        R"({"enabled":true,"passphrase":"enc:v1:c2VhbGVkIGVsc2V3aGVyZSBieSBhbm90aGVyIGtleQ=="})");
  for (int tick = 0; tick < 2; ++tick) {
    BackupConfig config = Config();
    // The due time is put back before each tick; otherwise the first failure could move it on, and
    // the second tick would prove nothing. This save also has to carry the unreadable password
    // along unchanged.
    config.next_backup_epoch = 0;
    Save(config);
    BackupTick(suite_);
  }
  const BackupConfig config = Config();
  EXPECT_EQ(config.last_backup_status, "error");
  EXPECT_EQ(config.last_backup_message, kPasswordUnreadableMessage);
  // Without the password nothing may be written, in particular no archive sealed with an empty
  // one.
  EXPECT_TRUE(Names(Backups()).empty());
  // Two failed ticks but one notification, so a lasting fault does not fill the list on each
  // attempt.
  ASSERT_EQ(Notifications().size(), 1u);
  EXPECT_EQ(Notifications()[0]["body"], kPasswordUnreadableMessage);
}

TEST_F(BackupRunTest, DownloadTakesABareArchiveNameFromTheConfiguredFolders) {
  Touch(Backups() + "/zarvo-coop_20240101_000000.qrvbkp", "sealed bytes");
  // A real archive one level above the backup folder, so a name that climbed out would find
  // something to return.
  Touch(dir_.path() + "outside.qrvbkp", "secret");
  // The name must be bare: both kinds of slash are refused, as are an empty name, another
  // extension and ".." anywhere, even inside "a..b.qrvbkp" where it would lead nowhere.
  for (const char* file : {"", "../outside.qrvbkp", "sub/outside.qrvbkp", "..\\outside.qrvbkp",
                           "zarvo-coop_20240101_000000.txt", "a..b.qrvbkp"}) {
    const ApiReply reply = Download({{"file", file}});
    EXPECT_EQ(reply.status, 422) << file;
    EXPECT_NE(reply.body.find("Invalid backup filename."), std::string::npos) << file;
  }
  // A well-formed name with no file behind it gives 404, which keeps it apart from the 422 of a
  // malformed one.
  const ApiReply missing = Download({{"file", "zarvo-coop_1.qrvbkp"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("Backup archive file not found on disk."), std::string::npos);

  // "network" with no network folder reads the local folder.
  const StoreJson answer = StoreJson::parse(
      BodyOf(Download({{"file", "zarvo-coop_20240101_000000.qrvbkp"}, {"source", "network"}})));
  EXPECT_EQ(Base64Decode(answer["dataBase64"].get<std::string>()), "sealed bytes");
  // Counts the archive's own bytes, 12 for "sealed bytes", and not the longer base64 text.
  EXPECT_EQ(answer["sizeBytes"], 12);
  EXPECT_EQ(answer["fileName"], "zarvo-coop_20240101_000000.qrvbkp");

  // The browser's download: the bytes themselves, saved under the archive's name.
  const ApiReply raw = Download({{"file", "zarvo-coop_20240101_000000.qrvbkp"}, {"raw", "1"}});
  EXPECT_EQ(BodyOf(raw), "sealed bytes");
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.headers, (decltype(raw.headers){
                             {"Content-Disposition", "attachment; filename=\"zarvo-coop_20240101_000000.qrvbkp\""}}));
}

TEST_F(BackupRunTest, ConfigurationRefusesAutomaticBackupsWithoutAPasswordAndNeverShowsIt) {
  // Switching on without a password would schedule runs that cannot seal anything. The refusal
  // covers the whole request: the valid keepCount is not saved either, as the missing file shows.
  const ApiReply refused = Call("POST", "/api/quorvi/backup/config", R"({"enabled":true,"keepCount":7})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_FALSE(fs::exists(suite_.StorePath(kBackupConfigStore)));
  // A relative folder is refused when the settings are saved, before any run could depend on it.
  EXPECT_EQ(Call("POST", "/api/quorvi/backup/config", R"({"localFolder":"relative/path"})").status, 422);

  const ApiReply saved = Call("POST", "/api/quorvi/backup/config",
                              R"({"enabled":true,"passphrase":"maziwa-2026","keepCount":1000,"interval":" Weekly "})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Checks the entire answer, so the password may not appear under any member.
  EXPECT_EQ(saved.body.find("maziwa"), std::string::npos);
  const StoreJson status = StoreJson::parse(saved.body);
  // A count above the limit is lowered to it, 1000 to 365, and does not cause a refusal.
  EXPECT_EQ(status["config"]["keepCount"], 365);
  EXPECT_EQ(status["config"]["interval"], "weekly");
  EXPECT_TRUE(status["config"]["passphraseConfigured"]);
  // Switching on sets the first due time one interval ahead, 7 * 86400 = 604800 seconds from now.
  EXPECT_NEAR(static_cast<double>(Config().next_backup_epoch), std::time(nullptr) + 604800.0, 5.0);
  EXPECT_TRUE(status["backups"].is_array());
  EXPECT_TRUE(status["detectedDrives"].is_array());
}

// The suite's own scheduler, with its period shortened, starts the due backup.
TEST(BackupScheduleTest, TheSchedulerStartsADueBackup) {
  FakeDesktop desktop;
  testing::TempDir dir;
  // Set before the suite is built, so that its scheduler starts with the short period.
  setenv("QUORVI_TEST_TICK_MS", "50", 1);
  {
    TQuorviManager suite("zarvo-coop", "ZarvoCoop", dir.path(), 19016);
    {
      MutexLock lock(suite.Lock());
      BackupConfig config = LoadBackupConfig(suite);
      config.enabled = true;
      config.passphrase = "maziwa-2026";
      SaveBackupConfig(suite, config);
    }
    // A steady clock, so a change of the system time neither shortens nor stretches the ten
    // seconds. The loop ends as soon as the run is recorded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ran = false;
    while (!ran && std::chrono::steady_clock::now() < until) {
      // Sleeps before taking the lock and lets go of it at the end of each pass; holding it while
      // asleep would keep the scheduler's run from recording its outcome.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      MutexLock lock(suite.Lock());
      ran = LoadBackupConfig(suite).last_backup_status == "ok";
    }
    EXPECT_TRUE(ran);
  }
  // Runs after the block above has destroyed the suite, so the variable does not change under a
  // live scheduler or carry over to later tests.
  unsetenv("QUORVI_TEST_TICK_MS");
}

}  // namespace
}  // namespace zc
