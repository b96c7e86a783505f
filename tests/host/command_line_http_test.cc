// The program's command line, on the real executable: --help and --version answer without
// starting anything, and --data-dir takes everything the program writes away from its folder.
#include "host/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/process.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "suite/core/outbound_http.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Each row gives the arguments without a program name, then the four expected fields. The
// optionals tell an absent switch (nullopt) from one given without a value: a lone --data-dir
// yields an empty string. --headless and --server-only have no field here and must leave the four
// unchanged.
TEST(CommandLine, ReadsItsSwitchesInEitherFormAndLeavesTheOthers) {
  const struct {
    std::vector<std::string> args;
    bool help, version;
    std::optional<std::string> data_dir, head_office;
  } cases[] = {
      {{}, false, false, std::nullopt, std::nullopt},
      {{"--headless", "--data-dir", "/var/lib/zarvo-coop"}, false, false, "/var/lib/zarvo-coop", std::nullopt},
      {{"--data-dir=state"}, false, false, "state", std::nullopt},
      {{"--data-dir"}, false, false, "", std::nullopt},
      {{"--head-office", "postgresql://h/db", "--help"}, true, false, std::nullopt, "postgresql://h/db"},
      {{"-h"}, true, false, std::nullopt, std::nullopt},
      {{"--server-only", "--version"}, false, true, std::nullopt, std::nullopt},
      // A folder named like a switch is still the folder.
      {{"--data-dir", "--version"}, false, false, "--version", std::nullopt},
  };
  for (const auto& c : cases) {
    const TCommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.data_dir, c.data_dir);
    EXPECT_EQ(line.head_office, c.head_office);
  }
}

TEST(CommandLine, HelpAndVersionAnswerWithoutStartingAnything) {
  testing::TempDir dir;
  // The program is copied alone into a fresh folder, so a data folder found there at the end could
  // only come from these runs.
  const std::string exe = dir.path() + "zarvo-coop";
  fs::copy_file(ZARVO_COOP_EXE, exe);
  const CapturedRun version = RunCaptured({exe, "--version"}, 5000);
  ASSERT_TRUE(version.ok) << version.output;
  // With position 0, rfind can match only at the very start, so this is a prefix check: 0 when the
  // output begins with the name and version, npos otherwise.
  EXPECT_EQ(version.output.rfind(std::string("zarvo-coop ") + kSuiteVersion + " (commit ", 0), 0u) << version.output;
  EXPECT_EQ(version.output.back(), ')');
  EXPECT_EQ(version.output.find("unknown"), std::string::npos) << "the build knows its commit";

  // --headless stands beside --help to show that help wins over a switch meant for a running
  // server.
  const CapturedRun help = RunCaptured({exe, "--help", "--headless"}, 5000);
  ASSERT_TRUE(help.ok) << help.output;
  for (const char* said : {"--headless", "--data-dir DIR", "--head-office URL", "--version", "QUORVI_HEADLESS",
                           "QUORVI_HEAD_OFFICE_KEY", "XDG_CONFIG_HOME", "19016"})
    EXPECT_NE(help.output.find(said), std::string::npos) << said;
  EXPECT_NE(help.output.find("Data folder without --data-dir: " + dir.path() + "data"), std::string::npos) << help.output;
  EXPECT_FALSE(fs::exists(dir.path() + "data")) << "nothing was started";
}

TEST(CommandLine, ADataDirTakesEverythingTheProgramWrites) {
  testing::TempDir state;
  const std::string data_dir = state.path() + "coop/ledger";  // made, parents and all
  testing::ServerProcess server(
      testing::ServerOptions{.args = {"--headless", "--data-dir", data_dir}, .with_ui = true});
  ASSERT_TRUE(server.Start()) << server.StandardError();
  testing::ApiClient api(server.port());
  // The farmer and the export give the program something to write, so the folder checks below have
  // real output to look at.
  ASSERT_EQ(api.Post("/api/farmer", json{{"farmerNo", "F1"}, {"fullName", "Achieng"}}).status, 200);
  ASSERT_EQ(api.Post("/api/export-reports", json::object()).status, 200);
  EXPECT_EQ(server.Client().Get("/")->status, 200) << "the page still comes from beside the program";
  // The folders are inspected after the process has ended, so whatever it writes while shutting
  // down is covered too.
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  EXPECT_TRUE(fs::exists(data_dir + "/data/zarvo_coop.sqlite3"));
  // Masking with perms::all keeps the nine rwx bits and ignores setuid, setgid and sticky. What is
  // left must be exactly 0700; a folder made as 0755 would open the books to other users and fails
  // here.
  EXPECT_EQ(fs::status(data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::is_empty(data_dir + "/exports"));
  for (const char* folder : {"data", "exports", "updates", "backups"})
    EXPECT_FALSE(fs::exists(server.dir() + folder)) << folder << " beside the program";
}

}  // namespace
}  // namespace zc
