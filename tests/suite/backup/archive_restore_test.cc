// The restore of a backup archive: what is restored, skipped and kept, and refusals that change
// nothing (no ledger row, store, safety copy or work file).
#include "suite/backup/archive_restore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "suite/backup/backup_archive.h"
#include "suite/backup/backup_envelope.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// Both seals the archives and opens them again; the wrong-password case sends another one.
constexpr const char* kPassword = "maziwa-2026";

// The rows of `sql` in the database at `path` as "a;b;c".
std::string Rows(const std::string& path, const std::string& sql) {
  // SQL errors are not reported here: a missing table gives an empty string, which then fails the
  // comparison in the test.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* text, int, char** values, char**) {
        // Takes the first column of each row and turns NULL into empty text.
        auto* rows = static_cast<std::string*>(text);
        if (!rows->empty()) *rows += ";";
        *rows += values[0] != nullptr ? values[0] : "";
        // Any other value would make sqlite3_exec stop after this row.
        return 0;
      },
      &out, nullptr);
  sqlite3_close_v2(db);
  return out;
}

// Takes `rows` as the text after VALUES, such as ('a'),('b'). A call on an existing file empties
// the table first, and ids rise in insertion order, which is why the tests read back ordered by
// id.
void MakeLedger(const std::string& path, const std::string& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string sql = "CREATE TABLE IF NOT EXISTS tickets(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                          "DELETE FROM tickets; INSERT INTO tickets(v) VALUES " + rows + ";";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(db);
}

// An archive entry written by hand, so that a test can give it any digest.
nlohmann::json Entry(const std::string& name, const std::string& kind, const std::string& bytes) {
  return {{"name", name}, {"kind", kind}, {"size", bytes.size()}, {"sha256", Sha256Hex(bytes)},
          {"dataBase64", Base64Encode(bytes)}};
}

// Sets up a program folder with live books and stores, and backed-up books whose rows differ, so
// that each test can tell from the content which side a file came from. Tests build entries, seal
// them, send a restore request and then look at the files on disk.
class ArchiveRestoreTest : public ::testing::Test {
 protected:
  ArchiveRestoreTest() {
    // The restore reaches the ledger through this guard. Here it just passes the live path to the
    // work and hands back its result.
    suite_.SetLedgerGuard([this](const std::function<bool(const std::string&)>& work) { return work(ledger_); });
    MakeLedger(ledger_, "('live-1'),('live-2')");
    WriteWholeFile(Data("quorvi_business.json"), R"({"name":"live"})");
    // This device's own backup settings; the archive carries 99 for the same key, so a restored
    // store would show.
    WriteWholeFile(Data(kBackupConfigStore), R"({"keepCount":7})");
    // The backed-up books: one ticket more than the live ones.
    const std::string backed_up = dir_.path() + "backed_up.sqlite3";
    MakeLedger(backed_up, "('old-1'),('old-2'),('old-3')");
    // Keeps the whole database file as bytes, ready to be put into archive entries.
    ledger_bytes_ = ReadWholeFile(backed_up);
  }

  std::string Data(const std::string& name) const { return dir_.path() + "data/" + name; }
  std::string Backups() const { return dir_.path() + "backups/"; }

  // Seals the archive with the given entries into the local backup folder.
  std::string Seal(const nlohmann::json& files, const std::string& slug = "zarvo-coop",
                   const std::string& name = "zarvo-coop_20260101_080000.qrvbkp") {
    // Sealed without going through ArchiveWriter, so a test can choose the slug and the entries
    // freely.
    const nlohmann::json archive = {{"magic", "QUORVI_BACKUP_ARCHIVE_V1"}, {"appSlug", slug},
                                    {"version", "1.2.0"}, {"createdAt", "2026-01-01 08:00:00"},
                                    {"files", files}};
    // The plain archive lies outside the updates folder, so it does not disturb the checks that
    // this folder is empty.
    const std::string archive_path = dir_.path() + "archive.json";
    WriteWholeFile(archive_path, archive.dump());
    // Sealing to a name already used would replace that archive; a test that needs several at once
    // gives each its own name.
    SealBackupFile(archive_path, kPassword, Backups() + name);
    return Backups() + name;
  }
  // Tests reach into this array by position: 0 is the ledger and 2 is the business store.
  nlohmann::json AllEntries() const {
    return nlohmann::json::array({Entry("zarvo_coop.sqlite3", "sqlite", ledger_bytes_),
                                  Entry("other_branch.sqlite3", "sqlite", ledger_bytes_),
                                  Entry("quorvi_business.json", "json", R"({"name":"restored"})"),
                                  Entry(kBackupConfigStore, "json", R"({"keepCount":99})")});
  }

  // Checks the status and returns the parsed body, so a reply that is not JSON also fails the
  // test.
  nlohmann::json Restore(const nlohmann::json& request, int status) {
    const ApiReply reply = RestoreArchive(suite_, request);
    EXPECT_EQ(reply.status, status) << reply.body;
    return nlohmann::json::parse(reply.body);
  }
  // Nothing changed: the live rows and stores, no safety copy, no work file left.
  void ExpectUntouched() {
    EXPECT_EQ(Rows(ledger_, "SELECT v FROM tickets ORDER BY id"), "live-1;live-2");
    EXPECT_EQ(ReadWholeFile(Data("quorvi_business.json")), R"({"name":"live"})");
    EXPECT_FALSE(FileExists(ledger_ + ".pre_restore.bak"));
    // is_empty throws when the folder does not exist, so this also requires that the updates
    // folder is there.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "updates"));
  }

  // Declared first because suite_ and ledger_ are built from its path; it is also destroyed last,
  // after the suite that uses the folder.
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
  std::string ledger_ = dir_.path() + "data/zarvo_coop.sqlite3";
  std::string ledger_bytes_;
};

// Of the four entries, two are restored, the other database is named as skipped, and the backup
// settings appear in neither count.
TEST_F(ArchiveRestoreTest, RestoresTheLedgerAndStoresButNotOtherDatabasesOrThisDevicesBackupSettings) {
  const std::string path = Seal(AllEntries());
  const nlohmann::json reply = Restore({{"passphrase", kPassword}, {"filePath", path}}, 200);
  EXPECT_EQ(reply["restoredFiles"], 2);
  EXPECT_EQ(reply["skippedFiles"], nlohmann::json::array({"other_branch.sqlite3"}));
  EXPECT_EQ(reply["credentialsToReenter"], nlohmann::json::array());
  EXPECT_EQ(reply["message"], "Backup (2026-01-01 08:00:00) restored safely!");
  EXPECT_EQ(reply["backupVersion"], "1.2.0");

  EXPECT_EQ(Rows(ledger_, "SELECT v FROM tickets ORDER BY id"), "old-1;old-2;old-3");
  // The safety copy must hold the rows from before the restore, not the new ones.
  EXPECT_EQ(Rows(ledger_ + ".pre_restore.bak", "SELECT v FROM tickets ORDER BY id"), "live-1;live-2");
  EXPECT_FALSE(FileExists(Data("other_branch.sqlite3")));
  EXPECT_EQ(ReadWholeFile(Data("quorvi_business.json")), R"({"name":"restored"})");
  EXPECT_EQ(ReadWholeFile(Data(kBackupConfigStore)), R"({"keepCount":7})");
  struct stat info {};
  ASSERT_EQ(stat(Data("quorvi_business.json").c_str(), &info), 0);
  // A restored store may be read and written by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "updates"));
}

TEST_F(ArchiveRestoreTest, AnUploadWithTheStoredPasswordNamesCredentialsSealedOnAnotherMachine) {
  // Replaces the settings from the constructor. The request below has no passphrase, so the
  // password must come from this store.
  WriteWholeFile(Data(kBackupConfigStore), std::string(R"({"passphrase":")") + kPassword + "\"}");
  const std::string integrations = R"({"mspaceApiKey":"enc:v1:c2VhbGVkIGVsc2V3aGVyZQ=="})";
  const std::string path = Seal(nlohmann::json::array({Entry("quorvi_integrations.json", "json", integrations)}));
  // The archive travels inside the request as base64, without a file path.
  const nlohmann::json reply = Restore({{"dataBase64", Base64Encode(ReadWholeFile(path))}}, 200);
  EXPECT_EQ(reply["restoredFiles"], 1);
  // The value is restored unchanged, still sealed, and its key is named so that the user can enter
  // it again.
  EXPECT_EQ(reply["credentialsToReenter"], nlohmann::json::array({"mspaceApiKey"}));
  EXPECT_EQ(ReadWholeFile(Data("quorvi_integrations.json")), integrations);
}

TEST_F(ArchiveRestoreTest, RefusalsChangeNothing) {
  nlohmann::json damaged = AllEntries();
  // The ledger entry before it is sound, so a restore that wrote each entry as soon as it was
  // checked would already have replaced the live rows.
  damaged[2]["sha256"] = std::string(64, '0');  // checked although it comes after the ledger
  const std::string good = Seal(AllEntries());
  std::string tampered = ReadWholeFile(good);
  // Swapping between A and B makes sure the byte really changes, whatever it was.
  tampered[tampered.size() - 8] = tampered[tampered.size() - 8] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    nlohmann::json request;
    int status;
    std::string error;
  };
  // A wrong password and an altered file get the same 403 and message, while requests and archives
  // refused for other reasons get 422. The slug is compared and shown in lower case: Dairy-Pos
  // appears as dairy-pos.
  const Case cases[] = {
      {"no password", {{"filePath", good}}, 422, "Enter your backup password to unlock and restore this backup."},
      {"no source", {{"passphrase", kPassword}}, 422,
       "Select a saved backup from the list or choose a backup file to restore."},
      {"wrong password", {{"passphrase", "not-it"}, {"filePath", good}}, 403,
       "Incorrect backup password or damaged backup file."},
      {"tampered upload", {{"passphrase", kPassword}, {"dataBase64", Base64Encode(tampered)}}, 403,
       "Incorrect backup password or damaged backup file."},
      {"upload not base64", {{"passphrase", kPassword}, {"dataBase64", "%%%"}}, 422,
       "Uploaded backup file could not be decoded."},
      {"entry digest", {{"passphrase", kPassword}, {"filePath", Seal(damaged, "zarvo-coop", "zarvo-coop_d.qrvbkp")}},
       422, "Backup file appears damaged or incomplete (quorvi_business.json)."},
      {"another program", {{"passphrase", kPassword}, {"filePath", Seal(AllEntries(), "Dairy-Pos", "x.qrvbkp")}},
       422, "This backup belongs to 'dairy-pos' and cannot be restored into 'zarvo-coop'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Restore(c.request, c.status)["error"], c.error);
    // Runs after each case, so a change is reported under the request that caused it.
    ExpectUntouched();
  }
}

TEST_F(ArchiveRestoreTest, AFailedLedgerRestoreLeavesTheStoresAsTheyWere) {
  // Books from a newer program: a column the live table lacks refuses the restore.
  const std::string newer = dir_.path() + "newer.sqlite3";
  MakeLedger(newer, "('new-1')");
  sqlite3* db = nullptr;
  sqlite3_open(newer.c_str(), &db);
  sqlite3_exec(db, "ALTER TABLE tickets ADD COLUMN grade TEXT;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  nlohmann::json entries = AllEntries();
  // Entry computes size and digest from the new bytes, so the archive passes its checks and the
  // failure comes from the ledger restore itself.
  entries[0] = Entry("zarvo_coop.sqlite3", "sqlite", ReadWholeFile(newer));
  const nlohmann::json reply = Restore({{"passphrase", kPassword}, {"filePath", Seal(entries)}}, 500);
  // rfind with position 0 tests only the start of the text; the detail after the colon is left
  // open.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Could not restore your records (zarvo_coop.sqlite3): ", 0), 0u)
      << reply["error"];
  EXPECT_EQ(Rows(ledger_, "SELECT v FROM tickets ORDER BY id"), "live-1;live-2");
  // The ledger has to succeed before any store is written; otherwise new stores would stand beside
  // old books.
  EXPECT_EQ(ReadWholeFile(Data("quorvi_business.json")), R"({"name":"live"})");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "updates"));
}

TEST_F(ArchiveRestoreTest, OnlyRegularArchivesOfTheBackupFoldersAreRead) {
  const std::string good = Seal(AllEntries());
  const std::string outside = dir_.path() + "elsewhere.qrvbkp";
  // A byte-for-byte copy of a good archive, so only its place can be the reason for the refusal.
  std::filesystem::copy_file(good, outside);
  // Opening a pipe for reading normally waits for a writer, so the restore must check the file
  // type first or this test would hang.
  ASSERT_EQ(mkfifo((Backups() + "pipe.qrvbkp").c_str(), 0600), 0);
  std::filesystem::create_directory(Backups() + "sub");
  // Lies below a backup folder but not directly in it, which is not enough.
  std::filesystem::copy_file(good, Backups() + "sub/nested.qrvbkp");
  for (const std::string& path : {outside, Backups() + "pipe.qrvbkp", Backups() + "missing.qrvbkp",
                                  Backups() + "sub/nested.qrvbkp"}) {
    SCOPED_TRACE(path);
    // All four paths get the same answer, so the reply does not tell a missing file from a
    // forbidden one.
    EXPECT_EQ(Restore({{"passphrase", kPassword}, {"filePath", path}}, 404)["error"],
              "Selected backup archive file could not be read from folder.");
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace zc
