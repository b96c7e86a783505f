/*
 * Reads the backup folders and cloud drives on a detached thread and waits a limited time for the
 * answer. The thread works on its own copies of the arguments and shares a Handoff with the
 * caller, freed by whichever lets go last. It stores the survey and sets the flag under the mutex;
 * the caller then takes the result or returns an empty one.
 */
#include "suite/backup/backup_survey.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "suite/backup/backup_files.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

// Shared by the caller and the survey thread, which may outlive the caller's wait.
struct Handoff {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  FolderSurvey survey;
};

// For comparison only: with no links involved, "/b/../c/" and "/c" both become "/c". If resolving
// fails, the path is normalized as text.
std::string SameFolderForm(const std::string& folder) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::path(folder), error);
  std::string form = (error ? fs::path(folder) : canonical).lexically_normal().string();
  while (form.size() > 1 && form.back() == '/') form.pop_back();
  return form;
}

FolderSurvey Survey(const std::string& local_folder, const std::string& network_folder,
                    const CloudDriveRoots& roots, const std::string& app_slug) {
  FolderSurvey survey;
  survey.backups = ListBackups(local_folder, "On This Device", app_slug);
  const std::string network = Trim(network_folder);
  // Without this test, one folder configured twice would list its archives twice.
  if (!network.empty() && SameFolderForm(network) != SameFolderForm(Trim(local_folder)))
    for (StoreJson& entry : ListBackups(network, "Your Drive / Shared Folder", app_slug))
      survey.backups.push_back(std::move(entry));
  survey.detected_drives = DetectCloudDrives(roots, app_slug);
  survey.complete = true;
  return survey;
}

}  // namespace

FolderSurvey SurveyBackupFolders(const std::string& local_folder, const std::string& network_folder,
                                 const CloudDriveRoots& roots, const std::string& app_slug,
                                 std::chrono::milliseconds limit) {
  auto handoff = std::make_shared<Handoff>();
  std::thread([handoff, local_folder, network_folder, roots, app_slug] {
    // Done before taking the mutex: wait_for must get the mutex back to return, so holding it here
    // would defeat the time limit.
    FolderSurvey survey = Survey(local_folder, network_folder, roots, app_slug);
    std::lock_guard lock(handoff->mutex);
    handoff->survey = std::move(survey);
    handoff->finished = true;
    handoff->done.notify_all();
  }).detach();
  std::unique_lock lock(handoff->mutex);
  // The flag covers a survey that finished before the wait began, as well as spurious wakeups.
  if (!handoff->done.wait_for(lock, limit, [&] { return handoff->finished; })) return FolderSurvey{};
  return std::move(handoff->survey);
}

}  // namespace zc
