// The folder dialog through fakes of zenity and kdialog placed alone on the PATH.
#include "suite/backup/folder_picker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// Sets an environment variable for one test (unset for nullptr) and puts it back afterwards.
class ScopedEnv {
 public:
  // Remembers the old value before changing it; the order matters because setenv may invalidate
  // the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object. The string literals used here
  // do.
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one that was set to an empty string, so each is put back
  // as it was.
  bool had_ = false;
};

class FolderPickerTest : public ::testing::Test {
 protected:
  // Only the fakes named are on the PATH.
  std::unique_ptr<testing::FakePrograms> Fakes(const std::vector<std::string>& names) {
    auto fakes = std::make_unique<testing::FakePrograms>(names);
    const std::string path = fakes->Path();
    // Keeps just the first entry of the fakes' path, so a real zenity or kdialog on the machine
    // can't be started. On a second call, emplace destroys the former guard first, which puts the
    // real PATH back before the new guard saves it.
    path_.emplace("PATH", path.substr(0, path.find(':')).c_str());
    return fakes;
  }

  ScopedEnv display_{"DISPLAY", ":0"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  std::optional<ScopedEnv> path_;
  testing::TempDir dir_;
};

TEST_F(FolderPickerTest, ZenityAnswersTheChosenFolderStartingFromAnExistingOne) {
  auto fakes = Fakes({"zenity", "kdialog"});
  const std::string chosen = dir_.path() + "Wanjiru's backups";
  // The reply has a Gtk warning ahead of the folder, and the answer must be the folder alone, with
  // its space and apostrophe intact.
  fakes->Reply("zenity", "(zenity:42): Gtk-WARNING **: mapped without a transient parent\n" + chosen + "\n");

  EXPECT_EQ(PickFolder(" " + dir_.path() + " "), chosen);
  EXPECT_EQ(PickFolder(dir_.path() + "missing"), chosen);
  const auto calls = fakes->Calls("zenity");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0], "--file-selection");
  EXPECT_EQ(calls[0][1], "--directory");
  EXPECT_EQ(calls[0].back(), "--filename=" + dir_.path()) << "the folder itself, with its slash";
  // With no start folder to pass, the --filename argument is gone and three arguments remain.
  EXPECT_EQ(calls[1].size(), 3u) << "a missing start folder is left out";
  EXPECT_TRUE(fakes->Calls("kdialog").empty());
}

TEST_F(FolderPickerTest, KdialogServesWhenZenityIsMissing) {
  auto fakes = Fakes({"kdialog"});
  fakes->Reply("kdialog", "/media/usb/backups\n");
  EXPECT_EQ(PickFolder(dir_.path()), "/media/usb/backups");
  const auto calls = fakes->Calls("kdialog");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][2], "--getexistingdirectory");
  EXPECT_EQ(calls[0][3], dir_.path());
}

TEST_F(FolderPickerTest, CancelledClosedOrNothingToAskWith) {
  auto fakes = Fakes({"zenity"});
  fakes->Reply("zenity", "", 1);
  EXPECT_EQ(PickFolder(""), std::nullopt) << "cancelled";
  // A path in the output doesn't count when the program ends with a failure code.
  fakes->Reply("zenity", "/chosen/but/failed\n", 5);
  EXPECT_EQ(PickFolder(""), std::nullopt) << "a failed run";
  fakes->Reply("zenity", "   \n", 0);
  EXPECT_EQ(PickFolder(""), std::nullopt) << "nothing chosen";
  EXPECT_EQ(fakes->Calls("zenity").size(), 3u);
  {
    // The fixture already unsets WAYLAND_DISPLAY, so taking DISPLAY away leaves no display at all.
    // An empty WAYLAND_DISPLAY counts as none too.
    ScopedEnv no_display("DISPLAY", nullptr);
    EXPECT_EQ(PickFolder(""), std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    EXPECT_EQ(PickFolder(""), std::nullopt);
  }
  // Still the three calls from above: the two attempts without a display never started zenity.
  EXPECT_EQ(fakes->Calls("zenity").size(), 3u) << "no dialog without a display";

  // The display is back and the PATH now offers neither program, so there is nothing to ask with.
  auto none = Fakes({});
  EXPECT_EQ(PickFolder(""), std::nullopt);
}

}  // namespace
}  // namespace zc
