#include "platform/executable_swap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/app_dir.h"

extern char** environ;

namespace zc {

namespace {

std::string Failure(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// This environment with each entry of extra_env in place of the variable it names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra "PATH=/x" replaces "PATH=/bin" but leaves "PATHEXT=1"
    // alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extra_env) replaced = replaced || extra.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

}  // namespace

std::string RunningExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string PackageMarkerFor(const std::string& executable) {
  return InstalledShareDir(std::filesystem::path(executable).parent_path().string() + "/") +
         "package-managed";
}

bool CanReplaceExecutable(const std::string& executable) {
  struct stat info {};
  if (executable.empty() || ::lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  if (::access(PackageMarkerFor(executable).c_str(), F_OK) == 0) return false;
  const std::string folder = std::filesystem::path(executable).parent_path().string();
  return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

std::string ReplaceAndExec(const std::string& executable, const std::string& replacement,
                           char* const argv[], const std::vector<std::string>& extra_env) {
  const std::string backup = executable + ".bak";
  if (std::rename(executable.c_str(), backup.c_str()) != 0)
    return Failure("the running program could not be moved aside", errno);
  if (std::rename(replacement.c_str(), executable.c_str()) != 0) {
    // Kept before the rollback, whose own rename may overwrite errno.
    const int error = errno;
    std::rename(backup.c_str(), executable.c_str());
    return Failure("the update could not be moved into place", error);
  }
  std::vector<std::string> env_text = EnvironmentWith(extra_env);
  std::vector<char*> envp;
  // The pointers lead into env_text, which must stay unchanged until execve.
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int error = 0;
  if (::chmod(executable.c_str(), 0755) != 0) {
    error = errno;
  } else {
    ::execve(executable.c_str(), argv, envp.data());
    // Reached only when execve failed; on success this code no longer exists in the process.
    error = errno;
  }
  // The new file must leave the name first; restoring the backup first would overwrite it.
  std::rename(executable.c_str(), replacement.c_str());
  std::rename(backup.c_str(), executable.c_str());
  return Failure("the update could not be started", error);
}

}  // namespace zc
