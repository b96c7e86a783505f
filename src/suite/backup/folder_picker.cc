#include "suite/backup/folder_picker.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr const char* kTitle = "Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)";

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The dialog's command line; empty when neither program is there.
std::vector<std::string> DialogCommand(const std::string& start) {
  if (OnPath("zenity")) {
    std::vector<std::string> argv{"zenity", "--file-selection", "--directory", std::string("--title=") + kTitle};
    // zenity opens the folder itself only when the name ends in a slash.
    if (!start.empty()) argv.push_back("--filename=" + start + (start.back() == '/' ? "" : "/"));
    return argv;
  }
  if (OnPath("kdialog")) return {"kdialog", "--title", kTitle, "--getexistingdirectory", start.empty() ? "." : start};
  return {};
}

// The dialog's output holds the chosen folder on its last line; GTK's warnings on the error
// stream, which is captured with it, come before.
std::string LastLine(const std::string& output) {
  const size_t start = output.find_last_of('\n');
  return Trim(start == std::string::npos ? output : output.substr(start + 1));
}

}  // namespace

std::optional<std::string> PickFolder(const std::string& initial) {
  if (!HasDisplay()) return std::nullopt;
  std::string start = Trim(initial);
  std::error_code error;
  if (!start.empty() && !std::filesystem::is_directory(start, error)) start.clear();
  const std::vector<std::string> argv = DialogCommand(start);
  if (argv.empty()) return std::nullopt;
  const CapturedRun run = RunCaptured(argv, kFolderPickerTimeLimitMs);
  const std::string chosen = LastLine(run.output);
  if (!run.ok || chosen.empty() || chosen.front() != '/') return std::nullopt;
  return chosen;
}

}  // namespace zc
