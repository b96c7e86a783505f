/*
 * Finds the executable's folder through Linux's /proc/self/exe, or uses the current directory when
 * that link cannot be read.
 */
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

}  // namespace zc
