/*
 * Finds folders that look like cloud drives and returns those that exist as a JSON array.
 * DetectCloudDrives runs one DriveList through fixed names below the home folder, then GVFS
 * mounts, then other mounts matched by keyword. Each candidate ends in Offer, which drops what is
 * blank, not a folder or already taken, so the order of the calls decides both the order of the
 * result and which label a shared root keeps. DefaultCloudDriveRoots supplies the starting folders
 * from the environment and the user database.
 */
#include "suite/backup/cloud_drives.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

struct Candidate {
  const char* label;
  const char* folder;  // below the home folder
};
constexpr Candidate kHomeFolders[] = {
    {"Google Drive", "Google Drive"}, {"Google Drive", "My Drive"}, {"OneDrive", "OneDrive"},
    {"Dropbox", "Dropbox"},           {"Nextcloud", "Nextcloud"},   {"pCloud Drive", "pCloudDrive"}};

// A mount's name (lower case) naming a cloud drive, first match wins.
struct Keyword {
  const char* text;
  const char* label;
};
constexpr Keyword kMountKeywords[] = {
    {"onedrive", "OneDrive"}, {"google", "Google Drive"}, {"gdrive", "Google Drive"},
    {"dropbox", "Dropbox"},   {"nextcloud", "Nextcloud"}, {"pcloud", "pCloud Drive"},
    {"icloud", "iCloud Drive"}};

// GVFS names its mounts "<backend>:host=...,user=...".
constexpr Keyword kGvfsBackends[] = {{"google-drive:", "Google Drive"}, {"onedrive:", "OneDrive"}};

// The sub-folders of a folder by name; none when it cannot be read.
std::vector<fs::path> SubFolders(const std::string& folder) {
  std::vector<fs::path> found;
  if (folder.empty()) return found;
  std::error_code error;
  // The error_code overloads keep an unreadable folder or a failing step from throwing; the loop
  // then ends with what it has.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) found.push_back(it->path());
  }
  // Directory order is arbitrary; sorting keeps the result the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

const char* MountLabel(const std::string& name, bool gvfs) {
  const std::string lower = LowerAscii(name);
  if (gvfs) {
    for (const Keyword& backend : kGvfsBackends)
      if (StartsWith(lower, backend.text)) return backend.label;
    return nullptr;
  }
  for (const Keyword& keyword : kMountKeywords)
    if (lower.find(keyword.text) != std::string::npos) return keyword.label;
  return nullptr;
}

class DriveList {
 public:
  explicit DriveList(const std::string& app_slug) : app_slug_(app_slug) {}

  // Adds the root unless it is blank, not a folder or taken already.
  void Offer(const char* label, std::string root) {
    root = Trim(root);
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    std::error_code error;
    // A path is recorded as taken only after it proved to be a folder. The comparison ignores
    // ASCII case, so /home/u/Dropbox and /home/u/dropbox count as one and the first offered wins.
    if (root.empty() || !fs::is_directory(root, error) || !taken_.insert(LowerAscii(root)).second) return;
    // Root /home/u/Dropbox with slug shop suggests /home/u/Dropbox/Quorvi Backups/shop.
    drives_.push_back(StoreJson{{"name", label}, {"path", root + "/Quorvi Backups/" + app_slug_}, {"root", root}});
  }

  void OfferMounts(const std::string& folder, bool gvfs) {
    for (const fs::path& mount : SubFolders(folder))
      if (const char* label = MountLabel(mount.filename().string(), gvfs)) Offer(label, mount.string());
  }

  StoreJson Drives() const { return drives_; }

 private:
  const std::string& app_slug_;
  std::set<std::string> taken_;
  StoreJson drives_ = StoreJson::array();
};

std::string WithSlash(const std::string& folder) {
  const std::string trimmed = Trim(folder);
  // Blank stays blank, so the caller can skip it instead of searching from the file system's root.
  return trimmed.empty() || trimmed.back() == '/' ? trimmed : trimmed + "/";
}

}  // namespace

CloudDriveRoots DefaultCloudDriveRoots() {
  CloudDriveRoots roots;
  if (const char* home = std::getenv("HOME")) roots.home = home;
  roots.run_user = "/run/user/" + std::to_string(getuid());
  passwd entry{};
  passwd* user = nullptr;
  char buffer[4096];
  // The lookup can return 0 and still find no entry, hence the check on user; media_user then
  // stays empty and yields no mounts.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &user) == 0 && user && user->pw_name)
    roots.media_user = std::string("/media/") + user->pw_name;
  return roots;
}

StoreJson DetectCloudDrives(const CloudDriveRoots& roots, const std::string& app_slug) {
  DriveList list(app_slug);
  const std::string home = WithSlash(roots.home);
  if (!home.empty())
    for (const Candidate& candidate : kHomeFolders) list.Offer(candidate.label, home + candidate.folder);
  const std::string run_user = WithSlash(roots.run_user);
  if (!run_user.empty()) list.OfferMounts(run_user + "gvfs", true);
  list.OfferMounts(Trim(roots.run_user), false);
  list.OfferMounts(Trim(roots.media_user), false);
  return list.Drives();
}

}  // namespace zc
