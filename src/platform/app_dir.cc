#include "platform/app_dir.h"

#include <filesystem>

namespace zc {

std::string AppDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string dir = ec ? std::filesystem::current_path().string()
                       : exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string InstalledShareDir(const std::string& app_dir) {
  return std::filesystem::path(app_dir + "../share/zarvo-coop/").lexically_normal().string();
}

std::string UiDir(const std::string& app_dir) {
  const std::string beside = app_dir + "ui/";
  std::error_code ec;
  if (std::filesystem::is_directory(beside, ec)) return beside;
  const std::string installed = InstalledShareDir(app_dir) + "ui/";
  return std::filesystem::is_directory(installed, ec) ? installed : beside;
}

}  // namespace zc
