/*
 * Names, lists, prunes and looks up archive files in a backup folder. Listing and pruning share
 * one scan that returns the archives sorted by name; listing walks it backwards and pruning
 * deletes from its front. This works as an age order because the timestamp in a generated name has
 * fixed-width fields from year down to second. Filesystem errors are not raised from the scan, the
 * deletions or the lookup: they end in fewer results, a file left in place or no path.
 */
#include "suite/backup/backup_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

bool IsArchiveName(const std::string& name) {
  const std::string lower = LowerAscii(name);
  const std::string_view extension = kArchiveExtension;
  // The name must be longer than the extension, so a file called just ".qrvbkp" does not count.
  return lower.size() > extension.size() && lower.ends_with(extension);
}

bool IsOwnArchiveName(const std::string& name, const std::string& app_slug) {
  // The underscore keeps slug "shop" from matching "shop2_x.qrvbkp". Only the name is lower-cased
  // here, so the slug has to be lower case already.
  return IsArchiveName(name) && StartsWith(LowerAscii(name), app_slug + "_");
}

// The regular "*.qrvbkp" files of the folder sorted by name; empty when it cannot be read.
std::vector<fs::path> ArchivesIn(const std::string& folder) {
  std::vector<fs::path> archives;
  if (Trim(folder).empty()) return archives;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Separate from the loop's error, so one entry whose type cannot be read is skipped without
    // ending the scan.
    std::error_code type_error;
    if (it->is_regular_file(type_error) && IsArchiveName(it->path().filename().string()))
      archives.push_back(it->path());
  }
  std::sort(archives.begin(), archives.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return archives;
}

StoreJson ListEntry(const fs::path& file, const std::string& label, const std::string& app_slug) {
  const std::string name = file.filename().string();
  struct stat info {};
  // A file may vanish between the scan and this call; it then stays in the list with an empty time
  // and size 0.
  const bool known = ::stat(file.c_str(), &info) == 0;
  return StoreJson{{"fileName", name},
                   {"fullPath", file.string()},
                   {"location", label},
                   {"matchesApp", IsOwnArchiveName(name, app_slug)},
                   {"modifiedAt", known ? FormatLocalTime(info.st_mtime, "%Y-%m-%d %H:%M:%S") : ""},
                   {"sizeBytes", known ? static_cast<int64_t>(info.st_size) : 0}};
}

// The folder in a form two spellings of it share ("/a/b/" and "/a/./b" alike).
fs::path Comparable(const std::string& folder) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::path(folder), error);
  // Joining with "" adds a trailing slash only where none is there, so "/a/b" and "/a/b/" both
  // become "/a/b/". If resolving fails, the path is compared as written.
  return (error ? fs::path(folder) : canonical).lexically_normal() / "";
}

}  // namespace

std::string BackupFileName(const std::string& app_slug, std::time_t when) {
  // Two calls within the same second give the same name.
  return app_slug + "_" + FormatLocalTime(when, "%Y%m%d_%H%M%S") + kArchiveExtension;
}

StoreJson ListBackups(const std::string& folder, const std::string& label, const std::string& app_slug) {
  StoreJson list = StoreJson::array();
  const std::vector<fs::path> archives = ArchivesIn(folder);
  for (auto it = archives.rbegin(); it != archives.rend(); ++it) list.push_back(ListEntry(*it, label, app_slug));
  return list;
}

void PruneBackups(const std::string& folder, int64_t keep_count, const std::string& app_slug) {
  if (keep_count < 2) return;
  std::vector<fs::path> own = ArchivesIn(folder);
  // Must come before the count, or other programs' archives would push this program's own over the
  // limit.
  std::erase_if(own, [&](const fs::path& file) { return !IsOwnArchiveName(file.filename().string(), app_slug); });
  // With 32 own archives and a limit of 30 the first 2 go. The comparison comes first because with
  // 5 archives the unsigned subtraction would wrap to a huge number.
  const size_t surplus = own.size() > static_cast<size_t>(keep_count) ? own.size() - keep_count : 0;
  for (size_t i = 0; i < surplus; ++i) {
    std::error_code error;
    // A failed deletion is passed over and the next file tried; a later call counts the leftover
    // again.
    fs::remove(own[i], error);
  }
}

std::optional<std::string> ListedArchivePath(const std::string& path, const std::string& local_folder,
                                             const std::string& network_folder) {
  const fs::path file(Trim(path));
  std::error_code error;
  // symlink_status does not follow links, so a link is refused even when it points to an archive.
  // The ".." test looks at whole path parts: "a..b.qrvbkp" passes, "/x/../y.qrvbkp" does not.
  if (!file.is_absolute() || !IsArchiveName(file.filename().string()) ||
      std::find(file.begin(), file.end(), fs::path("..")) != file.end() ||
      fs::symlink_status(file, error).type() != fs::file_type::regular)
    return std::nullopt;
  // Only the parent is resolved and compared, so files in subfolders do not match. The path
  // returned is the trimmed text, not the resolved form.
  const fs::path parent = Comparable(file.parent_path().string());
  for (const std::string& folder : {local_folder, network_folder})
    if (!Trim(folder).empty() && Comparable(Trim(folder)) == parent) return file.string();
  return std::nullopt;
}

}  // namespace zc
