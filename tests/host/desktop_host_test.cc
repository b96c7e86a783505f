/*
 * Checks which icon FindAppIcon picks by adding files to one temporary folder, from the least to
 * the most preferred, and asking again as better candidates appear.
 */
#include "host/desktop_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

TEST(DesktopHost, FindAppIconPrefersUiAppIconThenFolderThenUi) {
  testing::TempDir dir;
  const std::string d = dir.path();
  const auto touch = [&](const std::string& name) {
    fs::create_directories(fs::path(d + name).parent_path());
    std::ofstream(d + name) << "ico";
  };
  EXPECT_EQ(FindAppIcon(d), "");
  touch("ui/zeta.ico");
  EXPECT_EQ(FindAppIcon(d), d + "ui/zeta.ico");
  touch("b.ico");
  // Made after b.ico yet expected to win, so creation order does not decide.
  touch("a.ico");
  touch("a.txt");
  EXPECT_EQ(FindAppIcon(d), d + "a.ico");
  touch("ui/app-icon.ico");
  EXPECT_EQ(FindAppIcon(d), d + "ui/app-icon.ico");
}

}  // namespace
}  // namespace zc
