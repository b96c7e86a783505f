// The survey of backup folders and cloud drives that the backup screen shows.
#include "suite/backup/backup_survey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// The network folder sits inside the home root as its Dropbox folder, so one directory serves both
// as the second backup folder and as the detected drive.
TEST(SurveyBackupFolders, ListsBothFoldersOnceEachAndTheDrives) {
  testing::TempDir dir;
  const std::string local = dir.path() + "local";
  const std::string network = dir.path() + "home/Dropbox";
  fs::create_directories(local);
  fs::create_directories(network);
  std::ofstream(local + "/zarvo-coop_20260101_000000.qrvbkp") << "a";
  std::ofstream(network + "/zarvo-coop_20260102_000000.qrvbkp") << "b";
  const CloudDriveRoots roots{dir.path() + "home", "", ""};

  // The network path goes in with a space at each end, and the fullPath expected below has none,
  // so the survey has to trim it before use.
  const FolderSurvey survey = SurveyBackupFolders(local, " " + network + " ", roots, "zarvo-coop");
  ASSERT_TRUE(survey.complete);
  ASSERT_EQ(survey.backups.size(), 2u);
  EXPECT_EQ(survey.backups[0]["location"], "On This Device");
  EXPECT_EQ(survey.backups[1]["location"], "Your Drive / Shared Folder");
  EXPECT_EQ(survey.backups[1]["fullPath"], network + "/zarvo-coop_20260102_000000.qrvbkp");
  ASSERT_EQ(survey.detected_drives.size(), 1u);
  EXPECT_EQ(survey.detected_drives[0]["name"], "Dropbox");

  // With a trailing slash or a "./" in it, the second path still names the local folder, whose
  // single archive must not be listed twice. An empty second path means there is only the local
  // folder to list.
  for (const std::string& same : {local + "/", dir.path() + "./local", std::string("")})
    EXPECT_EQ(SurveyBackupFolders(local, same, roots, "zarvo-coop").backups.size(), 1u) << same;
}

}  // namespace
}  // namespace zc
