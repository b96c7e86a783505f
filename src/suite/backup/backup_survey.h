// What the backup screen shows of the disks: the archives in the two backup folders and the
// cloud drives found. A dead network mount can block a folder read for minutes, so the survey
// runs on a thread of its own and the caller waits for it only up to a time limit, holding no
// lock: it copies the folders from the configuration under the suite lock first. Safe from any
// thread.
#pragma once

#include <chrono>
#include <string>

#include "suite/backup/cloud_drives.h"
#include "suite/core/json_store.h"

namespace zc {

inline constexpr std::chrono::milliseconds kFolderSurveyTimeLimit{5000};

struct FolderSurvey {
  StoreJson backups = StoreJson::array();          // ListBackups of both folders
  StoreJson detected_drives = StoreJson::array();  // DetectCloudDrives
  bool complete = false;  // false: the time limit passed and both lists are empty
};

// The local folder's archives labelled "On This Device", then, when the network folder is set
// and is another folder, its archives labelled "Your Drive / Shared Folder"; and the cloud
// drives. A survey that outlives the limit finishes in the background and is dropped.
FolderSurvey SurveyBackupFolders(const std::string& local_folder, const std::string& network_folder,
                                 const CloudDriveRoots& roots, const std::string& app_slug,
                                 std::chrono::milliseconds limit = kFolderSurveyTimeLimit);

}  // namespace zc
