// The backup configuration store: defaults, the file's members and order, the password sealed at
// rest (kept when it cannot be opened), the interval table and the rules for backup folders.
#include "suite/backup/backup_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/local_time.h"
#include "suite/core/secret_box.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// Each test gets its own folder and its own suite. Load and Save take the suite's lock for the one
// call and release it on return, so a test may chain them freely; File and WriteFile go round the
// store functions and touch the raw file.
class BackupConfigTest : public ::testing::Test {
 protected:
  BackupConfig Load() {
    MutexLock lock(suite_.Lock());
    return LoadBackupConfig(suite_);
  }
  void Save(const BackupConfig& config) {
    MutexLock lock(suite_.Lock());
    SaveBackupConfig(suite_, config);
  }
  // Reads the JSON without LoadBackupConfig, so a test sees the password as it lies on disk. An
  // empty object stands in when there is nothing to read.
  StoreJson File() const { return ReadStore(suite_.StorePath(kBackupConfigStore), StoreJson::object()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next Load, and it replaces whatever the file held.
  void WriteFile(const std::string& text) const { std::ofstream(suite_.StorePath(kBackupConfigStore)) << text; }

  // Declared before the suite, so the folder exists before the suite is built on it and outlives
  // it.
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

TEST_F(BackupConfigTest, AMissingFileAndMembersOfTheWrongTypeReadAsTheDefaults) {
  // Three kinds of unusable content: no text, JSON that is not an object, and an object whose
  // members have the wrong types. Nothing is converted: "5" does not become 5, and 1.5 is not cut
  // to 1 but gives the default 0.
  for (const char* text : {"", R"([1,2])",
                           R"({"enabled":"yes","interval":7,"keepCount":"5","nextBackupEpoch":1.5,
                               "lastBackupStatus":null})"}) {
    WriteFile(text);
    const BackupConfig config = Load();
    EXPECT_FALSE(config.enabled) << text;
    EXPECT_EQ(config.interval, "daily");
    EXPECT_EQ(config.local_folder, dir_.path() + "backups");
    EXPECT_EQ(config.network_folder, "");
    EXPECT_EQ(config.keep_count, 30);
    EXPECT_EQ(config.last_backup_status, "never");
    EXPECT_EQ(config.next_backup_epoch, 0);
    EXPECT_EQ(config.passphrase, "");
    EXPECT_FALSE(config.passphrase_unreadable);
  }
}

TEST_F(BackupConfigTest, SavesEveryMemberInOrderWithThePasswordSealed) {
  BackupConfig config;
  config.enabled = true;
  config.interval = "6hours";
  config.local_folder = "/srv/backups";
  config.network_folder = "/mnt/share";
  config.cloud_email = "clerk@coop.example";
  // The blanks at both ends are gone after the round trip below.
  config.passphrase = "  maziwa-2026 ";
  config.keep_count = 7;
  config.last_backup_status = "ok";
  config.next_backup_epoch = 1781000000;
  Save(config);

  const StoreJson file = File();
  // Joining the keys in file order pins the set of members and their sequence in one comparison; a
  // new, dropped or moved member fails it.
  std::string order;
  for (auto& [key, value] : file.items()) order += key + " ";
  EXPECT_EQ(order,
            "enabled interval localFolder networkFolder remoteCloudEnabled cloudEmail lastCloudBackupAt "
            "passphrase keepCount lastBackupAt lastBackupStatus lastBackupMessage lastBackupFile "
            "nextBackupEpoch ");
  EXPECT_TRUE(IsSealed(file["passphrase"].get<std::string>()));
  // Searches the whole file, so a password that leaked into another member would be found too.
  EXPECT_EQ(file.dump().find("maziwa"), std::string::npos);

  const BackupConfig loaded = Load();
  EXPECT_EQ(loaded.passphrase, "maziwa-2026");
  EXPECT_TRUE(loaded.enabled);
  EXPECT_EQ(loaded.interval, "6hours");
  EXPECT_EQ(loaded.local_folder, "/srv/backups");
  EXPECT_EQ(loaded.network_folder, "/mnt/share");
  EXPECT_EQ(loaded.cloud_email, "clerk@coop.example");
  EXPECT_EQ(loaded.keep_count, 7);
  EXPECT_EQ(loaded.last_backup_status, "ok");
  EXPECT_EQ(loaded.next_backup_epoch, 1781000000);
}

TEST_F(BackupConfigTest, APlainPasswordInTheFileIsUsedAndSealedOnTheNextSave) {
  WriteFile(R"({"passphrase":"chai-leaf","keepCount":12})");
  BackupConfig config = Load();
  EXPECT_EQ(config.passphrase, "chai-leaf");
  EXPECT_EQ(config.keep_count, 12);
  // Loading accepts the plain text as it stands; the save is what turns it into the sealed form.
  Save(config);
  EXPECT_TRUE(IsSealed(File()["passphrase"].get<std::string>()));
  EXPECT_EQ(Load().passphrase, "chai-leaf");
}

TEST_F(BackupConfigTest, APasswordThatCannotBeOpenedIsKeptUntilANewOneReplacesIt) {
  // Has the prefix of a sealed value but does not open with this suite's key, so it is not
  // mistaken for a plain password.
  const std::string foreign = "enc:v1:c2VhbGVkIGVsc2V3aGVyZSBieSBhbm90aGVyIGtleQ==";
  WriteFile(R"({"enabled":true,"passphrase":")" + foreign + R"("})");
  BackupConfig config = Load();
  EXPECT_EQ(config.passphrase, "");
  EXPECT_TRUE(config.passphrase_unreadable);

  // Saves an unrelated change while the password reads as empty. The save has to write the old
  // sealed text back, or recording one failed run would erase a password that might still be
  // recovered.
  config.last_backup_status = "error";
  Save(config);
  EXPECT_EQ(File()["passphrase"], foreign);
  EXPECT_TRUE(Load().passphrase_unreadable);

  // The flag passphrase_unreadable is still true in this copy, so the save must let a non-empty
  // password win over the kept text.
  config.passphrase = "new-pass";
  Save(config);
  const BackupConfig replaced = Load();
  EXPECT_EQ(replaced.passphrase, "new-pass");
  EXPECT_FALSE(replaced.passphrase_unreadable);
}

TEST_F(BackupConfigTest, TheViewNeverHoldsThePasswordAndShowsTheNextRunOnlyWhenOn) {
  BackupConfig config;
  config.passphrase = "maziwa-2026";
  config.next_backup_epoch = 1781000000;
  // The last argument comes back as notificationsEnabled. The due time is set, but with backups
  // off the view leaves nextBackupAt empty.
  StoreJson view = BackupConfigView(suite_, config, true);
  EXPECT_EQ(view.dump().find("maziwa"), std::string::npos);
  EXPECT_EQ(view["passphraseConfigured"], true);
  EXPECT_EQ(view["passphraseMask"], "********");
  EXPECT_EQ(view["nextBackupAt"], "") << "automatic backups are off";
  EXPECT_EQ(view["localFolder"], dir_.path() + "backups");
  EXPECT_FALSE(view.contains("passphraseUnreadable"));

  config.enabled = true;
  // Three characters are too few to count as configured, yet the mask still appears: it depends on
  // the password being non-empty, not on its being usable.
  config.passphrase = "abc";
  view = BackupConfigView(suite_, config, false);
  // The expected text goes through the same local formatter, so the check holds in any time zone.
  EXPECT_EQ(view["nextBackupAt"], FormatLocalTime(1781000000, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(view["passphraseConfigured"], false);
  EXPECT_EQ(view["passphraseMask"], "********");
  EXPECT_EQ(view["notificationsEnabled"], false);

  config.passphrase = "";
  config.passphrase_unreadable = true;
  view = BackupConfigView(suite_, config, true);
  EXPECT_EQ(view["passphraseMask"], "");
  EXPECT_EQ(view.back(), true) << "passphraseUnreadable comes last";
}

TEST(BackupInterval, KnownNamesAfterTrimmingAndFoldingElseDaily) {
  // IntervalSeconds gets the raw text too, so it has to normalise by itself. Only blanks at the
  // ends are dropped: "6 hours" keeps its inner space, matches no name and falls back to daily,
  // 86400 seconds.
  const struct {
    const char* text;
    const char* name;
    int64_t seconds;
  } cases[] = {{"hourly", "hourly", 3600},   {"6hours", "6hours", 21600}, {"daily", "daily", 86400},
               {"weekly", "weekly", 604800}, {" Weekly ", "weekly", 604800}, {"HOURLY\t", "hourly", 3600},
               {"monthly", "daily", 86400},  {"", "daily", 86400},          {"6 hours", "daily", 86400}};
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeInterval(c.text), c.name) << c.text;
    EXPECT_EQ(IntervalSeconds(c.text), c.seconds) << c.text;
  }
}

TEST(BackupPassphrase, NeedsFourCharactersAfterTrimming) {
  EXPECT_TRUE(PassphraseUsable(" abcd "));
  // Six characters as typed, three after trimming.
  EXPECT_FALSE(PassphraseUsable(" abc  "));
  // In UTF-8 this is four characters in six bytes. The next case is three characters in five
  // bytes, which a byte count would let through.
  EXPECT_TRUE(PassphraseUsable("ñaña"));
  EXPECT_FALSE(PassphraseUsable("ñañ")) << "characters, not bytes";
}

TEST_F(BackupConfigTest, ABlankLocalFolderMeansTheBackupsFolderBesideTheProgram) {
  BackupConfig config;
  config.local_folder = "  ";
  EXPECT_EQ(EffectiveLocalFolder(suite_, config), dir_.path() + "backups");
  config.local_folder = " /srv/backups ";
  EXPECT_EQ(EffectiveLocalFolder(suite_, config), "/srv/backups");
}

TEST(BackupFolderRule, AbsoluteWithoutDotDotAndAFolderOrCreatable) {
  testing::TempDir dir;
  std::ofstream(dir.path() + "a-file") << "x";
  EXPECT_EQ(BackupFolderRefusal(dir.path()), "");
  // An empty answer means accepted, and the check creates the missing folders on the way, as the
  // next line confirms.
  EXPECT_EQ(BackupFolderRefusal(dir.path() + "new/nested"), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "new/nested"));

  // "new" exists by now, so the path through it would resolve; it is the ".." itself that is
  // refused. A path below a-file cannot be created because its parent is a file.
  for (const std::string& refused : {std::string("backups"), std::string("./backups"), std::string(""),
                                     dir.path() + "new/../escape", dir.path() + "a-file",
                                     dir.path() + "a-file/below"})
    EXPECT_NE(BackupFolderRefusal(refused), "") << refused;
  // A refused path must not leave a folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "escape"));
}

}  // namespace
}  // namespace zc
