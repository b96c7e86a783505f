/*
 * Asks the vendor's service for a manifest and carries a newer executable from download through
 * verification to a staged file waiting for the restart. CheckForUpdate claims the run with
 * BeginCheck, fetches the manifest and hands it to ProcessManifest, which decides the final status
 * and calls StageExecutable when there is something to fetch. Progress is shared through
 * SuiteState; the helpers take the suite lock for short reads and writes and release it before
 * network or file work. The version check must come before staging, because the version becomes
 * part of a path.
 */
#include "suite/core/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/outbound_http.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/suite_identity.h"
#include "suite/messaging/notifications.h"

namespace zc {

namespace {

// The version part at `index` (0-based) as a number; 0 when missing or not a number.
long VersionPart(std::string_view version, int index) {
  // Drops one leading part per round: for "1.10.2" and index 1, "10.2" remains, is cut at the next
  // dot to "10", and yields 10.
  for (int i = 0; i < index; ++i) {
    const size_t dot = version.find('.');
    if (dot == std::string_view::npos) return 0;
    version.remove_prefix(dot + 1);
  }
  version = version.substr(0, version.find('.'));
  // Nine digits at most, so the value fits a long even where that has 32 bits; a longer part
  // counts as 0.
  if (version.empty() || version.size() > 9) return 0;
  long value = 0;
  for (char c : version) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string WithoutLeadingV(std::string_view version) {
  std::string trimmed = Trim(version);
  if (!trimmed.empty() && (trimmed[0] == 'v' || trimmed[0] == 'V')) trimmed.erase(0, 1);
  return trimmed;
}

// Accepts lower-case digits only, so the caller lower-cases the manifest's hash first. The same
// form is then compared directly with FileSha256Hex.
bool IsSha256Hex(const std::string& text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Takes the suite lock itself, so it is called while the lock is not held.
void SetStatus(TQuorviManager& suite, const char* status) {
  MutexLock lock(suite.Lock());
  suite.State().update_status = status;
}

// Marks the check as under way; false when an update is already staged.
bool BeginCheck(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  SuiteState& state = suite.State();
  if (state.update_status == "ready_to_restart" && !state.staged_update.empty()) return false;
  state.update_status = "checking";
  return true;
}

std::string LatestVersion(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  return suite.State().latest_version;
}

std::string ManifestUrl(const TQuorviManager& suite) {
  return ApiBaseUrl() + "/api/suite/" + suite.AppSlug() + "/update-manifest?os=" + kPlatformName +
         "&current=" + kSuiteVersion;
}

// Downloads, verifies and stages the executable; its path, or empty when it was refused.
std::string StageExecutable(TQuorviManager& suite, const std::string& version,
                            const std::string& url, const std::string& sha256) {
  const std::string staged = suite.BaseDir() + "updates/" + suite.AppSlug() + "_" + version + "_" +
                             kPlatformName + ".bin";
  // The file gets its final name only after passing both checks, so an interrupted or refused
  // download is never found under the staged name.
  const std::string download = staged + ".download";
  if (!suite.Http().DownloadFile(url, download, kMaxUpdateBytes)) return "";
  // The order matters: the rename runs only when the hash matches and the header is that of an
  // x86-64 program. Whichever step fails, the temporary file is removed and the empty result makes
  // the caller record a failure.
  if (FileSha256Hex(download) != sha256 || !IsX86_64Executable(download) ||
      std::rename(download.c_str(), staged.c_str()) != 0) {
    std::remove(download.c_str());
    return "";
  }
  return staged;
}

// Whether this run may download `version`: not while its back-off lasts.
bool DownloadAllowedNow(TQuorviManager& suite, const std::string& version) {
  MutexLock lock(suite.Lock());
  return suite.State().update_backoff.MayDownload(version, UpdateBackoff::Clock::now());
}

// Follows the manifest to the status the run ends in.
const char* ProcessManifest(TQuorviManager& suite, const StoreJson& manifest,
                            const std::string& executable) {
  // A manifest without "latest_version" counts as offering the running version, so it ends as
  // "up_to_date".
  const std::string latest = Trim(StoreString(manifest, "latest_version", kSuiteVersion));
  // The version becomes part of a file name under updates/.
  if (!IsUpdateVersion(latest)) return "up_to_date";
  {
    // Recorded before the comparison below, so the latest version and its notes are known even
    // when nothing is downloaded.
    MutexLock lock(suite.Lock());
    suite.State().latest_version = latest;
    suite.State().release_notes = StoreString(manifest, "release_notes", "");
  }
  const std::string url = Trim(StoreString(manifest, "binary_update_url", ""));
  const std::string sha256 = LowerAscii(Trim(StoreString(manifest, "binary_sha256", "")));
  // A result below 1 covers both the same and an older version, so a manifest cannot cause a
  // downgrade. A missing or malformed hash also ends here, since the download could not be
  // verified.
  if (CompareVersions(latest, kSuiteVersion) < 1 || url.empty() || !IsOutboundUrlAllowed(url) ||
      !IsSha256Hex(sha256))
    return "up_to_date";
  // Tested after the version comparison, so "not_applicable" is reported only when a newer version
  // exists.
  if (!CanReplaceExecutable(executable)) return "not_applicable";
  if (!DownloadAllowedNow(suite, latest)) return "up_to_date";

  SetStatus(suite, "downloading");
  const std::string staged = StageExecutable(suite, latest, url, sha256);
  // Taken only now that the download is over. The path, the status and the back-off change under
  // one lock, because UpdateReady needs both the status and a non-empty path.
  MutexLock lock(suite.Lock());
  SuiteState& state = suite.State();
  if (staged.empty()) {
    state.update_backoff.RecordFailure(latest, UpdateBackoff::Clock::now());
    return "up_to_date";
  }
  state.update_backoff.RecordSuccess();
  state.staged_update = staged;
  state.update_status = "ready_to_restart";
  return "ready_to_restart";
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const std::string left = WithoutLeadingV(a);
  const std::string right = WithoutLeadingV(b);
  for (int i = 0; i < 3; ++i) {
    const long x = VersionPart(left, i);
    const long y = VersionPart(right, i);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

bool IsUpdateVersion(std::string_view version) {
  // Leaves no room for a slash or an empty part, so the version cannot lead out of updates/.
  // Static, so the pattern is compiled once.
  static const std::regex kVersion(R"(^v?[0-9]+(\.[0-9]+){0,3}$)");
  return std::regex_match(version.begin(), version.end(), kVersion);
}

bool IsX86_64Executable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Twenty bytes reach to the end of the machine field: 16 bytes of identification, then the type
  // at 16 and the machine at 18, each two bytes with the low byte first. A shorter file fails
  // read_whole.
  unsigned char header[20] = {};
  const bool read_whole = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  constexpr unsigned char kElfClass64 = 2, kLittleEndian = 1, kExec = 2, kDyn = 3, kX86_64 = 0x3E;
  return read_whole && header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' &&
         header[3] == 'F' && header[4] == kElfClass64 && header[5] == kLittleEndian &&
         (header[16] == kExec || header[16] == kDyn) && header[17] == 0 &&
         header[18] == kX86_64 && header[19] == 0;
}

void CheckForUpdate(TQuorviManager& suite, const std::string& executable) {
  if (!BeginCheck(suite)) return;
  std::string reply;
  if (!suite.Http().HttpJson("GET", ManifestUrl(suite), "", &reply)) {
    MutexLock lock(suite.Lock());
    // Changed only while this run's own "checking" still stands.
    if (suite.State().update_status == "checking") suite.State().update_status = "offline";
    return;
  }
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing;
  // it falls through to "up_to_date".
  const StoreJson manifest = StoreJson::parse(reply, nullptr, false);
  // Valid JSON of another kind is a service not answering as the vendor does; text that is
  // not JSON at all is a reply that offers nothing.
  if (!manifest.is_discarded() && !manifest.is_object()) return SetStatus(suite, "offline");
  const char* status = "up_to_date";
  try {
    if (manifest.is_object()) status = ProcessManifest(suite, manifest, executable);
  } catch (const std::exception&) {
    // Treated like a manifest that offers nothing; the next run asks again.
  }
  // Also replaces a "downloading" left behind when ProcessManifest threw midway.
  SetStatus(suite, status);
  if (std::string_view(status) != "ready_to_restart") return;
  Notify(suite, suite.AppName() + " Update Ready (v" + LatestVersion(suite) + ")",
         "Verified update downloaded in background. Restart anytime to apply.", false, "update");
}

// The reply says only that the check was asked for; its outcome appears later in the update
// status.
ApiReply PostCheckUpdate(TQuorviManager& suite, ApiRequest&) {
  suite.StartBackgroundWorker();
  JsonWriter w;
  w.BeginObject()
      .Member("ok", true)
      .Member("message", "Asking quorvi.app for updates in the background.")
      .EndObject();
  ApiReply reply;
  reply.body = w.Take();
  return reply;
}

}  // namespace zc
