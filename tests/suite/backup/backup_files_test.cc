// Archive files in a backup folder: names in age order, the newest-first list, pruning that
// touches only this program's archives, and the check that a path is one of the listed archives.
#include "suite/backup/backup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSlug = "zarvo-coop";

void Touch(const std::string& path, const std::string& bytes = "x") { std::ofstream(path) << bytes; }

// Lists folders as well as files, sorted because directory order is unspecified.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupFileName, SlugAndLocalTimeSoThatNamesSortByAge) {
  // tm_mon counts from 0, so 2 is March. With tm_isdst at -1, mktime decides on summer time
  // itself, and the expected name holds in whatever zone the test runs.
  std::tm morning{};
  morning.tm_year = 2026 - 1900;
  morning.tm_mon = 2;
  morning.tm_mday = 5;
  morning.tm_hour = 7;
  morning.tm_min = 8;
  morning.tm_sec = 9;
  morning.tm_isdst = -1;
  const std::time_t when = std::mktime(&morning);
  EXPECT_EQ(BackupFileName(kSlug, when), "zarvo-coop_20260305_070809.qrvbkp");
  // Forty days later falls in April, and the zero-padded year-first stamp makes plain text order
  // the same as age order.
  EXPECT_LT(BackupFileName(kSlug, when), BackupFileName(kSlug, when + 3600 * 24 * 40));
}

TEST(PruneBackups, KeepsTheNewestOfThisProgramAndNothingElseIsTouched) {
  testing::TempDir dir;
  const std::string own[] = {"zarvo-coop_20260101_000000.qrvbkp", "zarvo-coop_20260102_000000.qrvbkp",
                             "zarvo-coop_20260103_000000.qrvbkp", "zarvo-coop_20260104_000000.qrvbkp",
                             "zarvo-coop_20260105_000000.qrvbkp"};
  for (const std::string& name : own) Touch(dir.path() + name);
  // Four entries that look close but must survive: another program's archive, a longer extension,
  // a name without a time stamp, and a folder named like an archive. All the dated ones are older
  // than the archives to be pruned, so a looser match would delete them first.
  Touch(dir.path() + "other-app_20200101_000000.qrvbkp");
  Touch(dir.path() + "zarvo-coop_20190101_000000.qrvbkp.txt");
  Touch(dir.path() + "zarvo-coop.qrvbkp");
  fs::create_directory(dir.path() + "zarvo-coop_20180101_000000.qrvbkp");

  // Five archives and four decoys make the nine. A count of 1 is treated as no pruning, not as
  // keeping one.
  PruneBackups(dir.path(), 1, kSlug);
  EXPECT_EQ(Names(dir.path()).size(), 9u) << "a keep count below 2 deletes nothing";

  // The two oldest of the five go. The decoys are not counted among the three, or fewer archives
  // would remain.
  PruneBackups(dir.path(), 3, kSlug);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"other-app_20200101_000000.qrvbkp", "zarvo-coop.qrvbkp",
                                      "zarvo-coop_20180101_000000.qrvbkp", "zarvo-coop_20190101_000000.qrvbkp.txt",
                                      "zarvo-coop_20260103_000000.qrvbkp", "zarvo-coop_20260104_000000.qrvbkp",
                                      "zarvo-coop_20260105_000000.qrvbkp"}));

  // A missing folder and a blank one are passed over silently; returning without an exception is
  // the whole check.
  PruneBackups(dir.path() + "missing", 3, kSlug);
  PruneBackups("  ", 3, kSlug);
}

TEST(ListBackups, EveryArchiveNewestNameFirstWithItsDetails) {
  testing::TempDir dir;
  Touch(dir.path() + "zarvo-coop_20260101_000000.qrvbkp", "12345");
  Touch(dir.path() + "ZARVO-COOP_20260301_000000.QRVBKP", "1");
  Touch(dir.path() + "other-app_20260201_000000.qrvbkp", "123");
  Touch(dir.path() + "notes.txt");
  fs::create_directory(dir.path() + "folder.qrvbkp");

  // The order is by name, descending and case-sensitive. Lower-case letters sort after capitals,
  // so "zarvo" precedes "other", and "ZARVO" comes last despite the latest date in its name.
  const StoreJson list = ListBackups(dir.path(), "On This Device", kSlug);
  // The text file and the folder are left out, while the upper-case extension counts as an
  // archive.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["fileName"], "zarvo-coop_20260101_000000.qrvbkp") << "name order, as the Part sorts";
  EXPECT_EQ(list[1]["fileName"], "other-app_20260201_000000.qrvbkp");
  EXPECT_EQ(list[2]["fileName"], "ZARVO-COOP_20260301_000000.QRVBKP");
  std::string order;
  for (auto& [key, value] : list[0].items()) order += key + " ";
  EXPECT_EQ(order, "fileName fullPath location matchesApp modifiedAt sizeBytes ");
  EXPECT_EQ(list[0]["fullPath"], dir.path() + "zarvo-coop_20260101_000000.qrvbkp");
  EXPECT_EQ(list[0]["location"], "On This Device");
  EXPECT_EQ(list[0]["sizeBytes"], 5);
  // Only the length is checked, since the time of writing varies: a date and time to the second
  // take 19 characters.
  EXPECT_EQ(list[0]["modifiedAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(list[0]["matchesApp"], true);
  EXPECT_EQ(list[1]["matchesApp"], false);
  // The slug is matched without regard to case, unlike the sorting above.
  EXPECT_EQ(list[2]["matchesApp"], true);

  EXPECT_TRUE(ListBackups("", "On This Device", kSlug).empty());
  EXPECT_TRUE(ListBackups(dir.path() + "missing", "On This Device", kSlug).empty());
}

TEST(ListedArchivePath, OnlyRegularArchivesDirectlyInABackupFolder) {
  testing::TempDir dir;
  const std::string local = dir.path() + "local";
  const std::string network = dir.path() + "network";
  const std::string elsewhere = dir.path() + "elsewhere";
  for (const std::string& folder : {local, network, elsewhere, local + "/sub"}) fs::create_directories(folder);
  for (const std::string& file : {local + "/a.qrvbkp", network + "/b.QRVBKP", elsewhere + "/c.qrvbkp",
                                  local + "/sub/d.qrvbkp", local + "/e.sqlite3"})
    Touch(file);
  // A pipe has the right extension but is no regular file, and opening one for reading can block
  // until a writer appears.
  ASSERT_EQ(mkfifo((local + "/pipe.qrvbkp").c_str(), 0600), 0);
  // Lies in the backup folder but leads out of it, so following the link would reach a file
  // outside.
  fs::create_symlink(elsewhere + "/c.qrvbkp", local + "/link.qrvbkp");
  fs::create_directory(local + "/folder.qrvbkp");

  EXPECT_EQ(ListedArchivePath(local + "/a.qrvbkp", local, network), local + "/a.qrvbkp");
  // Blanks around the path and a slash at the end of the folder do not prevent a match.
  EXPECT_EQ(ListedArchivePath(" " + network + "/b.QRVBKP ", local + "/", network), network + "/b.QRVBKP");
  // The answer is the path as given, "/./" included, and not a normalised form.
  EXPECT_EQ(ListedArchivePath(local + "/./a.qrvbkp", local, ""), local + "/./a.qrvbkp");
  // The network folder is empty in this loop, so even the archive that was accepted from it above
  // is refused. "sub/../a.qrvbkp" would lead to a listed archive, but its path as written does not
  // lie directly in the folder.
  for (const std::string& refused :
       {elsewhere + "/c.qrvbkp", local + "/sub/d.qrvbkp", local + "/e.sqlite3", local + "/pipe.qrvbkp",
        local + "/link.qrvbkp", local + "/folder.qrvbkp", local + "/missing.qrvbkp",
        local + "/../elsewhere/c.qrvbkp", local + "/sub/../a.qrvbkp", std::string("a.qrvbkp"),
        network + "/b.QRVBKP"})
    EXPECT_EQ(ListedArchivePath(refused, local, ""), std::nullopt) << refused;
}

}  // namespace
}  // namespace zc
