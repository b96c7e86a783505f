// Cloud-drive folders on this workstation that a backup could be copied into: the sync folders
// of the desktop clients in the home folder, and the GVFS and rclone mounts of this user. Each
// is offered with a suggested path "<root>/Quorvi Backups/<app slug>", which is not created
// here. Stateless; it reads folders that may hang on a dead mount, so callers keep it outside
// the suite lock (see backup_survey.h).
#pragma once

#include <string>

#include "suite/core/json_store.h"

namespace zc {

// Where the candidates are looked for; tests point them at folders of their own.
struct CloudDriveRoots {
  std::string home;        // $HOME
  std::string run_user;    // /run/user/<uid>: GVFS mounts in gvfs/, rclone mounts beside it
  std::string media_user;  // /media/<user name>: removable and rclone mounts
};

CloudDriveRoots DefaultCloudDriveRoots();

// The existing candidates, each root once, as {"name": label, "path": suggested, "root"}:
// ~/Google Drive, ~/My Drive, ~/OneDrive, ~/Dropbox, ~/Nextcloud, ~/pCloudDrive, then GVFS
// Google Drive and OneDrive mounts, then the mounts under run_user and media_user whose name
// names a cloud drive (for example "gdrive", "OneDrive-work", "dropbox").
StoreJson DetectCloudDrives(const CloudDriveRoots& roots, const std::string& app_slug);

}  // namespace zc
