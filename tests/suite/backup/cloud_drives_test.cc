// Cloud-drive detection over a home folder and mount roots made for the test.
#include "suite/backup/cloud_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// Builds a home, a runtime folder and a media folder under one temporary directory, so the result
// doesn't depend on the drives of the machine running the test.
TEST(DetectCloudDrives, HomeFoldersThenMountsEachRootOnceWithTheSuggestedPath) {
  testing::TempDir dir;
  const std::string home = dir.path() + "home/";
  const std::string run_user = dir.path() + "run/1000";
  const std::string media = dir.path() + "media/clerk";
  // Documents, the smb share, pulse and the USB stick are there to be passed over. The others must
  // be recognised by folder names that differ in form, such as a gvfs mount with host and user in
  // its name.
  for (const std::string& folder :
       {home + "Dropbox", home + "Google Drive", home + "Nextcloud", home + "Documents",
        run_user + "/gvfs/google-drive:host=gmail.com,user=clerk", run_user + "/gvfs/smb-share:server=nas,share=x",
        run_user + "/gdrive-remote", run_user + "/pulse", media + "/OneDrive-Work", media + "/USB STICK"})
    fs::create_directories(folder);
  // The name matches a drive, but a plain file must not be offered as one.
  std::ofstream(home + "OneDrive") << "a file, not a folder";

  const StoreJson drives = DetectCloudDrives({home, run_user, media}, "zarvo-coop");
  // The order is part of the check: Google Drive comes before Dropbox although it was created
  // after it, and the home folders come before the mounts.
  const std::pair<std::string, std::string> expected[] = {
      {"Google Drive", home + "Google Drive"},
      {"Dropbox", home + "Dropbox"},
      {"Nextcloud", home + "Nextcloud"},
      {"Google Drive", run_user + "/gvfs/google-drive:host=gmail.com,user=clerk"},
      {"Google Drive", run_user + "/gdrive-remote"},
      {"OneDrive", media + "/OneDrive-Work"}};
  // Stops here on a wrong count, since the loop below indexes the expected array by the number of
  // drives found.
  ASSERT_EQ(drives.size(), std::size(expected)) << drives.dump(1);
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i]["name"], expected[i].first);
    EXPECT_EQ(drives[i]["root"], expected[i].second);
    EXPECT_EQ(drives[i]["path"], expected[i].second + "/Quorvi Backups/zarvo-coop");
  }
  EXPECT_FALSE(fs::exists(home + "Dropbox/Quorvi Backups")) << "the suggested folder is not created";

  // The same mount root given twice is offered once.
  EXPECT_EQ(DetectCloudDrives({"", media + "/", media}, "zarvo-coop").size(), 1u);
  // With all roots empty there is nowhere to look, and the answer is an empty list.
  EXPECT_TRUE(DetectCloudDrives({}, "zarvo-coop").empty());
}

}  // namespace
}  // namespace zc
