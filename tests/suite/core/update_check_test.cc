// The update check against the vendor stand-in: what each manifest leads to, that only a
// verified x86-64 executable is staged, the back-off after a failed download, an installation
// that cannot replace itself, and the check and restart routes.
#include "suite/core/update_check.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/update_restart.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expected is the sign of the comparison. A missing part counts as 0, so "1.2" equals "1.2.0", and
// a fourth part is ignored. In "1.x.5" the unreadable part also counts as 0, so the third parts
// decide: 5 against 4 gives 1.
TEST(CompareVersionsTest, ComparesTheFirstThreePartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2.0", "1.2.0", 0},   {"v1.2.0", "1.2.0", 0},  {" V1.2.0 ", "1.2.0", 0},
      {"1.2", "1.2.0", 0},     {"1.10.0", "1.2.0", 1},  {"1.2.0", "1.10.0", -1},
      {"2", "1.9.9", 1},       {"1.2.0.9", "1.2.0", 0}, {"1.x.5", "1.0.4", 1},
      {"", "0.0.0", 0},        {"1.2.1", "1.2", 1},     {"0.9.99", "1.0", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// One to four groups of digits pass, with an optional lower-case v. This is stricter than
// CompareVersions, which also takes " V1.2.0 ", because an accepted version becomes part of the
// staged file's name.
TEST(UpdateVersionTest, OnlyDigitsAndDotsMayNameAFile) {
  for (const char* good : {"1", "v1.2", "1.10.0", "1.2.3.4"}) EXPECT_TRUE(IsUpdateVersion(good)) << good;
  // "1.2\n" makes sure the whole string is matched, not just the text up to a line end.
  for (const char* bad : {"", "1.2.3.4.5", "../../x", "1.2/../../x", "V1.2", "1..2", "1.2.", "1.2\n"})
    EXPECT_FALSE(IsUpdateVersion(bad)) << bad;
}

// The smallest header the check accepts: a 64-bit little-endian x86-64 executable.
std::string ElfBody(unsigned char machine = 0x3E) {
  // 64 bytes is the size of a 64-bit ELF header. The fields not set below stay zero, including the
  // high bytes of the two-byte type and machine fields.
  std::string body(64, '\0');
  // The literal is split because E is a hex digit: written as one string, the escape would run on
  // past 7F and swallow it.
  body.replace(0, 4, "\x7F" "ELF");
  body[4] = 2;   // 64-bit
  body[5] = 1;   // little-endian
  body[16] = 2;  // executable
  body[18] = static_cast<char>(machine);
  return body + "rest of the program";
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first, so 0x3E becomes "3e" and the 32-byte digest
  // becomes 64 characters.
  for (unsigned char b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so vendor_ can already give its address. suite_
  // is also built by then, before the variable is set.
  UpdateCheckTest() { setenv("QUORVI_API_BASE", vendor_.HttpBaseUrl().c_str(), 1); }
  ~UpdateCheckTest() override { unsetenv("QUORVI_API_BASE"); }

  std::string DownloadUrl() const { return vendor_.HttpBaseUrl() + "/downloads/zarvo-coop.bin"; }
  // A manifest offering `version` as `body`, with its hash.
  json Offer(const std::string& version, const std::string& body) const {
    return {{"latest_version", version}, {"release_notes", "Faster weigh-ins."},
            {"binary_update_url", DownloadUrl()}, {"binary_sha256", Sha256Hex(body)}};
  }
  // Returns a copy made under the lock, so a test can look at several fields of one moment without
  // holding up a check that runs in the background.
  SuiteState State() {
    MutexLock lock(suite_.Lock());
    return suite_.State();
  }
  // The iterator throws when the folder is missing, so the updates folder has to exist even in
  // tests where nothing is staged. The order of names is unspecified, which is harmless while
  // tests expect at most one.
  std::vector<std::string> UpdatesFolder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(suite_.BaseDir() + "updates"))
      names.push_back(entry.path().filename());
    return names;
  }
  // A recorded success clears the wait for whichever version had failed, so it serves here as a
  // reset between cases.
  void ForgetFailedDownloads() {
    MutexLock lock(suite_.Lock());
    suite_.State().update_backoff.RecordSuccess();
  }
  // The result is dereferenced unchecked, so the path must be one the suite answers. The loopback
  // address makes the request come from the workstation itself.
  ApiReply Post(const std::string& path) {
    ApiRequest request;
    request.method = "POST";
    request.path = path;
    request.client_address = "127.0.0.1";
    return *suite_.HandleSuiteRequest(request);
  }
  int RequestsTo(const std::string& path_start) {
    int n = 0;
    for (const json& r : vendor_.Requests()) n += r["path"].get<std::string>().starts_with(path_start);
    return n;
  }

  testing::VendorStandinProcess vendor_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

// The cases treat 1.2.0 as the running version. A manifest that offers nothing usable ends as
// "up_to_date", and so does a failed download; "offline" is for an error status, no connection, or
// JSON that is not an object.
TEST_F(UpdateCheckTest, EachManifestEndsInItsStatusAndStagesNothing) {
  const std::string elf = ElfBody();
  const std::string text = "#!/bin/sh\necho not a program\n";
  json missing_url = Offer("1.3.0", elf), missing_hash = Offer("1.3.0", elf);
  missing_url.erase("binary_update_url");
  missing_hash.erase("binary_sha256");
  json wrong_hash = Offer("1.3.0", elf), short_hash = Offer("1.3.0", elf), far_host = Offer("1.3.0", elf);
  // A well-formed hash of other bytes can only be found wrong after the download, whereas the
  // 63-digit one below is rejected from the manifest alone.
  wrong_hash["binary_sha256"] = Sha256Hex("other bytes");
  short_hash["binary_sha256"] = Sha256Hex(elf).substr(1);
  far_host["binary_update_url"] = "http://updates.example.com/zarvo-coop.bin";
  struct Case {
    const char* name;
    json mode;
    std::string download;
    const char* status;
    // False means the manifest alone settled the matter and the program must not be requested at
    // all.
    bool downloads;
  } cases[] = {
      {"same version", {{"manifest", Offer("1.2.0", elf)}}, elf, "up_to_date", false},
      {"leading v", {{"manifest", Offer("v1.2.0", elf)}}, elf, "up_to_date", false},
      {"two parts", {{"manifest", Offer("1.2", elf)}}, elf, "up_to_date", false},
      {"older", {{"manifest", Offer("1.1.9", elf)}}, elf, "up_to_date", false},
      {"no url", {{"manifest", missing_url}}, elf, "up_to_date", false},
      {"no hash", {{"manifest", missing_hash}}, elf, "up_to_date", false},
      {"63-digit hash", {{"manifest", short_hash}}, elf, "up_to_date", false},
      {"path in version", {{"manifest", Offer("../../x", elf)}}, elf, "up_to_date", false},
      {"http to another host", {{"manifest", far_host}}, elf, "up_to_date", false},
      {"wrong hash", {{"manifest", wrong_hash}}, elf, "up_to_date", true},
      {"not a program", {{"manifest", Offer("1.3.0", text)}}, text, "up_to_date", true},
      {"i386 machine", {{"manifest", Offer("1.3.0", ElfBody(0x03))}}, ElfBody(0x03), "up_to_date", true},
      {"not an object", {{"manifest_text", "[\"1.3.0\"]"}}, elf, "offline", false},
      {"not JSON", {{"manifest_text", "<html>maintenance</html>"}}, elf, "up_to_date", false},
      {"500", {{"manifest", Offer("1.3.0", elf)}, {"manifest_status", 500}}, elf, "offline", false},
      {"down", {{"manifest", Offer("1.3.0", elf)}, {"down", true}}, elf, "offline", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vendor_.Reset();
    // Three cases download 1.3.0 and fail. Without this reset the first failure would hold back
    // the next, and its download count would be 0 instead of 1.
    ForgetFailedDownloads();
    json mode = c.mode;
    mode["download_body"] = c.download;
    vendor_.SetMode(mode);
    CheckForUpdate(suite_);
    const SuiteState state = State();
    EXPECT_EQ(state.update_status, c.status);
    EXPECT_TRUE(state.staged_update.empty());
    EXPECT_EQ(RequestsTo("/api/suite/zarvo-coop/update-manifest"), 1);
    EXPECT_EQ(RequestsTo("/downloads/"), c.downloads ? 1 : 0);
    EXPECT_TRUE(UpdatesFolder().empty());
    // Holds for "../../x" as well: a version that could not name a file must not be kept in the
    // state either.
    EXPECT_TRUE(IsUpdateVersion(state.latest_version)) << state.latest_version;
  }
}

TEST_F(UpdateCheckTest, ANewerVerifiedProgramIsStagedAndAnnouncedOnce) {
  const std::string elf = ElfBody();
  // The blanks around the version have to be gone before it is stored, shown and used in the file
  // name, as the checks below expect.
  json manifest = Offer(" 1.10.0 ", elf);
  std::string hash = Sha256Hex(elf);
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest["binary_sha256"] = " " + hash + " ";  // trimmed and compared in lower case
  vendor_.SetMode({{"manifest", manifest}, {"download_body", elf}});

  const ApiReply reply = Post("/api/quorvi/check-update");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["ok"], true);
  // The route may answer before the download has finished, so the state is polled. After ten
  // seconds the loop gives up and the status check below fails, rather than the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (State().update_status != "ready_to_restart" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const SuiteState state = State();
  EXPECT_EQ(state.update_status, "ready_to_restart");
  EXPECT_EQ(state.latest_version, "1.10.0");
  EXPECT_EQ(state.release_notes, "Faster weigh-ins.");
  const std::string staged = suite_.BaseDir() + "updates/zarvo-coop_1.10.0_linux64.bin";
  EXPECT_EQ(state.staged_update, staged);
  // Comparing the whole folder also shows that no partial or temporary download is left beside the
  // staged file.
  EXPECT_EQ(UpdatesFolder(), std::vector<std::string>{"zarvo-coop_1.10.0_linux64.bin"});
  std::ifstream in(staged, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), elf);
  const StoreJson notes = ReadStore(suite_.StorePath(kNotificationsStore), StoreJson::array());
  // Stops the test here if there is no notification, since the next line reads the first one.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "ZarvoCoop Update Ready (v1.10.0)");

  // A staged update stays staged: later checks do not ask again.
  vendor_.SetMode({{"manifest", Offer("1.11.0", elf)}});
  CheckForUpdate(suite_);
  // Still the one request from the first check, even though 1.11.0 is newer than the staged
  // 1.10.0.
  EXPECT_EQ(RequestsTo("/api/suite/zarvo-coop/update-manifest"), 1);
  EXPECT_EQ(State().staged_update, staged);
}

TEST_F(UpdateCheckTest, AFailedDownloadIsNotRetriedUntilItsBackoffEnds) {
  const std::string elf = ElfBody();
  json broken = Offer("1.3.0", elf);
  broken["binary_sha256"] = Sha256Hex("other bytes");
  vendor_.SetMode({{"manifest", broken}, {"download_body", elf}});
  // The first check downloads, finds the wrong hash and records a failure, which starts a
  // five-minute wait for 1.3.0. The second runs inside that wait, so it reads the manifest but
  // skips the download.
  CheckForUpdate(suite_);
  CheckForUpdate(suite_);
  EXPECT_EQ(RequestsTo("/api/suite/zarvo-coop/update-manifest"), 2);  // still asked each run
  EXPECT_EQ(RequestsTo("/downloads/"), 1);
  EXPECT_EQ(State().update_status, "up_to_date");

  // A newer version is fetched at once, and staged.
  vendor_.SetMode({{"manifest", Offer("1.4.0", elf)}});
  CheckForUpdate(suite_);
  // The wait belongs to 1.3.0 only. The total rises from 1 to 2 because 1.4.0 has no failure
  // against it.
  EXPECT_EQ(RequestsTo("/downloads/"), 2);
  EXPECT_EQ(State().update_status, "ready_to_restart");
}

TEST_F(UpdateCheckTest, AProgramThatCannotBeReplacedOnlyHearsOfTheUpdate) {
  const std::string elf = ElfBody();
  vendor_.SetMode({{"manifest", Offer("1.3.0", elf)}, {"download_body", elf}});
  // The second argument is the path of the running program. Both calls come before the checks, so
  // the zero download count covers the two of them, while the status is that of the second.
  CheckForUpdate(suite_, "/dev/null");
  CheckForUpdate(suite_, "");  // where the running program cannot be read
  const SuiteState state = State();
  EXPECT_EQ(state.update_status, "not_applicable");
  // The version is recorded although nothing is fetched, so that the user can still be told about
  // it.
  EXPECT_EQ(state.latest_version, "1.3.0");
  EXPECT_TRUE(state.staged_update.empty());
  EXPECT_EQ(RequestsTo("/downloads/"), 0);
  EXPECT_TRUE(UpdatesFolder().empty());

  // The same version offered is simply up to date.
  vendor_.SetMode({{"manifest", Offer("1.2.0", elf)}});
  CheckForUpdate(suite_, "/dev/null");
  // The status moves back from "not_applicable": whether the program can be replaced only matters
  // once a newer version is on offer.
  EXPECT_EQ(State().update_status, "up_to_date");
}

TEST_F(UpdateCheckTest, RestartWithNothingStagedIsRefused) {
  const std::string refusal = R"({"ok":false,"error":"No update is ready to install."})";
  ApiReply reply = Post("/api/quorvi/restart-update");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, refusal);
  // An empty path is how TakeStagedUpdate says there is nothing to start.
  EXPECT_EQ(TakeStagedUpdate(suite_), "");

  // Staged, but its file gone since: refused too, never a shutdown without an update to start.
  {
    // The inner scope gives the lock back before the request below is handled.
    MutexLock lock(suite_.Lock());
    suite_.State().update_status = "ready_to_restart";
    suite_.State().staged_update = suite_.BaseDir() + "updates/zarvo-coop_1.3.0_linux64.bin";
  }
  reply = Post("/api/quorvi/restart-update");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, refusal);
}

}  // namespace
}  // namespace zc
