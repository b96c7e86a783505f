// The Debian package as CI builds it: cut with cpack from this build, its contents and control
// fields, lintian without an error, the systemd unit verified, and the program run from the
// package's tree extracted into a temporary root with --data-dir, as the service runs it: the
// page from its share folder, the books under the data folder, nothing written into the
// installed tree, a newer version left to the package manager, and a clean stop on SIGTERM well
// within the unit's stop timeout.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "suite/core/outbound_http.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// Three minutes for each command, not for the whole test.
constexpr int kToolTimeoutMs = 180000;

CapturedRun RunTool(const std::vector<std::string>& argv) { return RunCaptured(argv, kToolTimeoutMs); }

// Every file of the tree with its size and modification time.
std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> files;
  // The iterator yields folders as well as files, so a file added or removed shows up twice: as a
  // path and as a new stamp on its folder. The root itself is not listed.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const auto stamp = fs::last_write_time(entry.path()).time_since_epoch().count();
    // A folder counts as size 0 because file_size() has a portable meaning only for regular files.
    // The stamp catches a rewrite that leaves the size unchanged.
    files[entry.path().string()] = std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "@" + std::to_string(stamp);
  }
  return files;
}

// The value of each "Key=value" line of the unit, the last one winning.
std::map<std::string, std::string> UnitKeys(const std::string& unit) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first '=', so a value may hold more of them: "Restart=on-failure" gives
    // "Restart" and "on-failure". Section headers are dropped, so keys of all sections share one
    // map.
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The tests share one package and one extracted tree. Whatever they create belongs beside Root(),
// never inside it, because the last test compares the tree before and after a server run.
class PackageTest : public ::testing::Test {
 protected:
  // Packs and extracts once for the test program.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    // -B sends the package to the temporary folder, so nothing from an earlier packing can be
    // mistaken for this one.
    const CapturedRun packed = RunTool({"cpack", "-G", "DEB", "--config", std::string(ZARVO_BUILD_DIR) + "/CPackConfig.cmake",
                                    "-B", dir_->path() + "out"});
    ASSERT_TRUE(packed.ok) << packed.output;
    // Debian's file name is name_version_architecture: version 1.2.0 gives
    // zarvo-coop_1.2.0_amd64.deb. The name is built from kSuiteVersion, so a package cut with a
    // different version stops the setup here.
    deb_ = dir_->path() + "out/zarvo-coop_" + kSuiteVersion + "_amd64.deb";
    ASSERT_TRUE(fs::exists(deb_)) << packed.output;
    // -x only unpacks the files. It runs no maintainer script and needs no root, so the system
    // user is not created and the scripts are examined separately.
    ASSERT_TRUE(RunTool({"dpkg-deb", "-x", deb_, Root()}).ok);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Root() { return dir_->path() + "root"; }
  static std::string Installed(const std::string& path) { return Root() + path; }

  static testing::TempDir* dir_;
  static std::string deb_;
};
testing::TempDir* PackageTest::dir_ = nullptr;
std::string PackageTest::deb_;

TEST_F(PackageTest, HoldsTheProgramItsPagesAndItsServiceWithTheDependsItLinksAndNoLintianError) {
  const CapturedRun contents = RunTool({"dpkg-deb", "-c", deb_});
  ASSERT_TRUE(contents.ok) << contents.output;
  // The space before and the newline after make this a match on the whole path, so a longer name
  // does not count. The added newline lets the last entry match as well.
  for (const char* path : {"./usr/bin/zarvo-coop", "./usr/share/zarvo-coop/ui/index.html",
                           "./usr/share/zarvo-coop/ui/head-office.html", "./usr/share/zarvo-coop/ui/quorvi-shell.js",
                           "./usr/share/zarvo-coop/ui/fontawesome.ttf", "./usr/share/zarvo-coop/package-managed",
                           "./lib/systemd/system/zarvo-coop.service", "./usr/share/doc/zarvo-coop/copyright",
                           "./usr/share/doc/zarvo-coop/changelog.gz"})
    EXPECT_NE((contents.output + "\n").find(std::string(" ") + path + "\n"), std::string::npos) << path;
  // Files packed by an ordinary build user must not carry that user's ownership onto the installed
  // system.
  std::istringstream entries(contents.output);
  for (std::string entry; std::getline(entries, entry);)
    EXPECT_NE(entry.find(" root/root "), std::string::npos) << entry;

  // Asked for several fields, dpkg-deb prints "Name: value" lines; asked for one, it prints the
  // bare value and the matches below would fail.
  const CapturedRun fields = RunTool({"dpkg-deb", "-f", deb_, "Package", "Version", "Architecture", "Depends"});
  ASSERT_TRUE(fields.ok) << fields.output;
  EXPECT_NE(fields.output.find("Package: zarvo-coop\n"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find(std::string("Version: ") + kSuiteVersion + "\n"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("Architecture: amd64\n"), std::string::npos) << fields.output;
  // dpkg-shlibdeps names the libraries as linked; adduser is for the system user.
  for (const char* depends : {"adduser", "libc6", "libsqlite3-0", "libssl3", "libcurl4", "libpq5", "zlib1g"})
    EXPECT_TRUE(std::regex_search(fields.output, std::regex(std::string("[ ,]") + depends + "( \\(|,|$)"))) << depends;
  EXPECT_TRUE(RunTool({"dpkg-deb", "-e", deb_, dir_->path() + "control"}).ok);
  // dpkg executes these scripts, so they need their execute bits. sh -n parses a script without
  // running it, which leaves this machine unchanged.
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(fs::status(dir_->path() + "control/" + script).permissions() & fs::perms::all,
              fs::perms(0755)) << script;
    EXPECT_TRUE(RunTool({"sh", "-n", dir_->path() + "control/" + script}).ok) << script;
  }
  EXPECT_NE(ReadWholeFile(dir_->path() + "control/postinst").find("adduser --system --group --home /var/lib/zarvo-coop"),
            std::string::npos);

  // Warnings do not fail the run. The search for "E: " at the start of a line checks the report
  // itself as well as the exit status.
  const CapturedRun lintian = RunTool({"lintian", "--fail-on", "error", deb_});
  EXPECT_TRUE(lintian.ok) << lintian.output;
  EXPECT_FALSE(std::regex_search(lintian.output, std::regex("(^|\n)E: "))) << lintian.output;
}

TEST_F(PackageTest, TheServiceUnitVerifiesAndRunsTheProgramHeadlessAsItsUserHardened) {
  const std::string unit = ReadWholeFile(Installed("/lib/systemd/system/zarvo-coop.service"));
  const std::map<std::string, std::string> keys = UnitKeys(unit);
  // These values depend on each other. ProtectSystem=strict makes the file system read-only for
  // the service, and StateDirectory=zarvo-coop stands for /var/lib/zarvo-coop, so it,
  // ReadWritePaths and --data-dir must name the same folder or the books cannot be written. User
  // must be the one postinst creates.
  const std::map<std::string, std::string> expected = {
      {"User", "zarvo-coop"},       {"ExecStart", "/usr/bin/zarvo-coop --headless --data-dir /var/lib/zarvo-coop"},
      {"StateDirectory", "zarvo-coop"}, {"Restart", "on-failure"},   {"ProtectSystem", "strict"},
      {"ProtectHome", "yes"},       {"PrivateTmp", "yes"},          {"NoNewPrivileges", "yes"},
      {"ReadWritePaths", "/var/lib/zarvo-coop"}, {"WantedBy", "multi-user.target"},
  };
  for (const auto& [key, value] : expected) {
    const auto found = keys.find(key);
    EXPECT_TRUE(found != keys.end() && found->second == value) << key;
  }
  // systemd-analyze wants the program where ExecStart names it: the copy checked points into
  // the extracted tree, the unit otherwise as shipped. Any remark (an unknown key) fails it.
  const std::string copy = dir_->path() + "zarvo-coop.service";
  WriteWholeFile(copy, std::regex_replace(unit, std::regex("ExecStart=/usr/bin/"), "ExecStart=" + Root() + "/usr/bin/"));
  const CapturedRun verified = RunTool({"systemd-analyze", "verify", copy});
  EXPECT_TRUE(verified.ok) << verified.output;
  EXPECT_EQ(verified.output, "");
}

TEST_F(PackageTest, TheInstalledProgramKeepsItsStateInTheDataFolderAndLeavesUpdatesToThePackageManager) {
  const std::string exe = Installed("/usr/bin/zarvo-coop");
  const CapturedRun version = RunTool({exe, "--version"});
  ASSERT_TRUE(version.ok) << version.output;
  EXPECT_EQ(version.output.rfind(std::string("zarvo-coop ") + kSuiteVersion + " (commit ", 0), 0u) << version.output;
  const CapturedRun help = RunTool({exe, "--help"});
  ASSERT_TRUE(help.ok);
  // The expected path includes the temporary root: the program has to find its pages from where it
  // lies, not from a fixed /usr/share.
  EXPECT_NE(help.output.find("Pages: " + Installed("/usr/share/zarvo-coop/ui/")), std::string::npos) << help.output;

  // A newer version on offer, with a file to download.
  testing::VendorStandinProcess vendor;
  testing::TempDir state;
  // The offer is a real program with its correct digest, so a bad file cannot be the reason that
  // nothing gets installed.
  WriteWholeFile(state.path() + "update.bin", ReadWholeFile(exe));
  vendor.SetMode({{"manifest",
                   {{"latest_version", "9.0.0"},
                    {"binary_update_url", vendor.HttpBaseUrl() + "/downloads/zarvo-coop.bin"},
                    {"binary_sha256", FileSha256Hex(state.path() + "update.bin")}}},
                  {"download_file", state.path() + "update.bin"}});
  const auto installed_tree = Listing(Root());
  const std::string data_dir = state.path() + "var/lib/zarvo-coop";
  // The program runs in place from the extracted tree, while its data and configuration go under
  // the state folder, away from the tester's own settings.
  testing::ServerProcess server(testing::ServerOptions{
      .args = {"--headless", "--data-dir", data_dir},
      .env = {{"QUORVI_API_BASE", vendor.HttpBaseUrl()}, {"XDG_CONFIG_HOME", state.path() + "config"}},
      .executable = exe});
  ASSERT_TRUE(server.Start()) << server.StandardError();

  testing::ApiClient api(server.port());
  const auto page = server.Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, ReadWholeFile(Installed("/usr/share/zarvo-coop/ui/index.html")));
  EXPECT_EQ(api.Post("/api/farmer", json{{"farmerNo", "F1"}, {"fullName", "Chebet"}}).status, 200);
  EXPECT_EQ(api.Post("/api/quorvi/check-update", "{}").status, 200);
  json update;
  // The check's outcome is polled for up to 20 seconds. The last answer stays in update, so a
  // timeout fails below with the status actually reached.
  for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    update = api.Get("/api/quorvi/info").json["update"];
    if (update["status"] == "not_applicable") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(update["status"], "not_applicable") << update.dump();
  EXPECT_EQ(update["latestVersion"], "9.0.0") << update.dump();
  // The requests are read only after the final status has arrived, so a download made on the way
  // to it would be among them.
  const auto requests = vendor.Requests();
  for (const auto& request : requests)
    EXPECT_EQ(request["path"].get<std::string>().find("/downloads/"), std::string::npos) << "nothing is downloaded";
  EXPECT_EQ(api.Post("/api/quorvi/restart-update", "{}").status, 409);

  const auto stopping = Clock::now();
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.StandardError();
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
  const std::string unit = ReadWholeFile(Installed("/lib/systemd/system/zarvo-coop.service"));
  // The value is copied because the map lasts only for this statement. It must be a plain number
  // of seconds: std::stod would read "1min 30s" as 1, and it throws on the empty string a missing
  // key gives.
  const std::string timeout = UnitKeys(unit)["TimeoutStopSec"];
  // The unit must allow a hundred times the measured stop: 200 ms here calls for a TimeoutStopSec
  // of at least 20.
  EXPECT_GE(std::stod(timeout) * 1000, 100 * stop_ms) << "stopped in " << stop_ms << " ms; the unit allows " << timeout;

  EXPECT_TRUE(fs::exists(data_dir + "/data/zarvo_coop.sqlite3"));
  // is_empty throws on a missing path, so the updates folder has to exist and hold nothing.
  EXPECT_TRUE(fs::is_empty(data_dir + "/updates"));
  EXPECT_EQ(Listing(Root()), installed_tree) << "nothing was written into the installed tree";
}

}  // namespace
}  // namespace zc
