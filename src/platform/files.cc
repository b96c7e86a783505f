#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zc {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void CreateFolders(const std::string& folder) {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(fs::absolute(folder), ec);
  if (ec) throw std::runtime_error("Cannot create folder " + folder + ": " + ec.message());
}

void CreateParentFolders(const std::string& path) {
  // Made absolute first, so a bare "a.txt" gets the current folder as its parent and not an empty
  // one.
  fs::path parent = fs::absolute(path).parent_path();
  if (!parent.empty()) CreateFolders(parent.string());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file " + path);
  std::ostringstream out;
  // An empty file sets the fail bit on out, yet str() still gives the empty text.
  out << in.rdbuf();
  return out.str();
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, and callers build their message from it.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("Cannot create file " + path + ": " + std::strerror(errno));
  if (!WriteAll(fd, bytes)) {
    // close and unlink may change errno, so the reason is taken first.
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot write file " + path + ": " + why);
  }
  // close can report a late write error, so the rename happens only after it succeeds.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot write file " + path + ": " + why);
  }
}

}  // namespace zc
