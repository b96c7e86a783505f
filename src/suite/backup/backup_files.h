// The archive files in a backup folder: their names, the list the page shows, the pruning of old
// ones and the check that a path names one of them. Stateless; the folder reads may be slow on a
// network mount, so callers do not hold the suite lock across them (see backup_survey.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "suite/core/json_store.h"

namespace zc {

inline constexpr const char* kArchiveExtension = ".qrvbkp";

// app_slug + "_" + the local time `when` as "yyyymmdd_hhnnss" + ".qrvbkp", so that this program's
// names sort in age order.
std::string BackupFileName(const std::string& app_slug, std::time_t when);

// The "*.qrvbkp" files of the folder (regular files only), newest name first, each as
// {"fileName", "fullPath", "location": label, "matchesApp", "modifiedAt", "sizeBytes"}.
// A blank, missing or unreadable folder gives an empty array.
StoreJson ListBackups(const std::string& folder, const std::string& label, const std::string& app_slug);

// Deletes this program's oldest archives (app_slug + "_*.qrvbkp") until keep_count remain.
// Nothing happens for a keep count below 2 or a blank or missing folder; other programs'
// archives and other files are never touched.
void PruneBackups(const std::string& folder, int64_t keep_count, const std::string& app_slug);

// The path when it names a regular "*.qrvbkp" file lying directly in one of the two folders
// (blank folders are skipped); nothing otherwise, whether or not the file exists.
std::optional<std::string> ListedArchivePath(const std::string& path, const std::string& local_folder,
                                             const std::string& network_folder);

}  // namespace zc
