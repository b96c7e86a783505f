// Which executables the program could replace, and that a failed swap leaves the old program
// in place. The swap that succeeds replaces the process; the server's tests run it for real.
#include "platform/executable_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// CanReplaceExecutable as an unprivileged user would see it (root may write any folder):
// run in a child process that drops to "nobody" first when we are root.
bool CanReplaceAsUser(const std::string& executable) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(CanReplaceExecutable(executable) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the check did not run";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ExecutableSwapTest, OnlyARegularFileInAWritableFolderAndNoPackagesCanBeReplaced) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  for (const char* folder : {"open", "installed"}) {
    fs::create_directory(dir.path() + folder);
    WriteWholeFile(dir.path() + folder + "/zarvo-coop", "program");
  }
  ::chmod((dir.path() + "open").c_str(), 0777);
  ::chmod((dir.path() + "installed").c_str(), 0555);
  fs::create_symlink(dir.path() + "open/zarvo-coop", dir.path() + "open/link");
  // Installed by the package manager, in a folder we could write to all the same (as root can).
  fs::create_directories(dir.path() + "usr/bin");
  fs::create_directories(dir.path() + "usr/share/zarvo-coop");
  ::chmod((dir.path() + "usr/bin").c_str(), 0777);
  WriteWholeFile(dir.path() + "usr/bin/zarvo-coop", "program");
  WriteWholeFile(dir.path() + "usr/share/zarvo-coop/package-managed", "apt");
  EXPECT_FALSE(CanReplaceExecutable(dir.path() + "usr/bin/zarvo-coop"));

  struct Case {
    std::string executable;
    bool replaceable;
  } cases[] = {
      {dir.path() + "open/zarvo-coop", true},
      {dir.path() + "installed/zarvo-coop", false},  // a package's read-only folder
      {dir.path() + "usr/bin/zarvo-coop", false},    // the package manager's to update
      {dir.path() + "open", false},                  // a folder
      {dir.path() + "open/link", false},             // not the file itself
      {dir.path() + "open/missing", false},
      {"/dev/null", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanReplaceAsUser(c.executable), c.replaceable) << c.executable;
}

TEST(ExecutableSwapTest, AFailedSwapPutsTheOldProgramBack) {
  testing::TempDir dir;
  const std::string exe = dir.path() + "zarvo-coop";
  const std::string update = dir.path() + "update.bin";
  char arg0[] = "zarvo-coop";
  char* argv[] = {arg0, nullptr};
  struct Case {
    const char* name;
    const char* update_bytes;  // nullptr: no update file at all
  } cases[] = {
      {"update missing", nullptr},
      {"update not a program", "no header of any program format\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(exe, "old program");
    if (c.update_bytes) WriteWholeFile(update, c.update_bytes);
    EXPECT_FALSE(ReplaceAndExec(exe, update, argv, {}).empty());
    EXPECT_EQ(ReadWholeFile(exe), "old program");
    EXPECT_FALSE(FileExists(exe + ".bak"));
    if (c.update_bytes) {
      EXPECT_EQ(ReadWholeFile(update), c.update_bytes);
    }
  }
}

}  // namespace
}  // namespace zc
