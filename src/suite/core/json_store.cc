/*
 * Turns store files into ordered JSON and back, and picks typed members out of the result. A load
 * reads the whole file, repairs its bytes, parses it and checks the top-level type, so a damaged
 * file ends as an empty optional or the caller's defaults, not as an exception. A save serialises
 * first, then prepares the folder and goes through a temporary file, raising on failure. Nothing
 * is cached between calls, and no lock is taken here.
 */
#include "suite/core/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The JSON parser refuses any string holding bytes that are not UTF-8, which would lose the
// whole store for one bad byte; each such byte becomes U+FFFD instead.
std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    if (IsValidUtf8At(text, i, &n)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append(kReplacementCharacter);
      // Moves one byte only, so good text right after a bad byte survives: "a\xFFb" becomes "a",
      // U+FFFD, "b".
      ++i;
    }
  }
  return out;
}

[[noreturn]] void RaiseSaveError(const std::string& path, int error) {
  throw std::runtime_error("Cannot save " + path + ": " + std::strerror(error));
}

void SyncFolder(const std::string& folder, const std::string& path) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseSaveError(path, errno);
  const bool synced = ::fsync(fd) == 0;
  // Kept before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!synced) RaiseSaveError(path, error);
}

}  // namespace

StoreJson ReadStore(const std::string& path, const StoreJson& defaults) {
  // Only the type of `defaults` matters for the read: with an empty array as default, a file
  // holding {} is turned down.
  std::optional<StoreJson> value = ReadStoreIfValid(path, defaults.type());
  return value ? std::move(*value) : defaults;
}

std::optional<StoreJson> ReadStoreIfValid(const std::string& path, StoreJson::value_t type) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  // With exceptions off, malformed text comes back as a discarded value, tested next.
  StoreJson value = StoreJson::parse(RepairUtf8(text), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || value.type() != type) return std::nullopt;
  return value;
}

void CreatePrivateFolder(const std::string& folder) {
  // "a/b/" names b, whose parent is a, not b itself.
  fs::path absolute = fs::absolute(folder).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  std::error_code ec;
  if (fs::is_directory(absolute, ec)) return;
  const fs::path parent = absolute.parent_path();
  if (!parent.empty() && parent != absolute) CreateFolders(parent.string());
  // Another thread or process may create the folder after the check above; EEXIST therefore counts
  // as success.
  if (::mkdir(absolute.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create folder " + folder + ": " + std::strerror(errno));
  }
}

void SaveStore(const std::string& path, const StoreJson& value) {
  const std::string bytes =
      value.dump(2, ' ', /*ensure_ascii=*/false, StoreJson::error_handler_t::replace);
  const fs::path target = fs::absolute(path);
  const std::string folder = target.parent_path().string();
  CreatePrivateFolder(folder);

  std::string tmp = target.string() + ".tmp-XXXXXX";
  // mkostemp replaces the X's in `tmp` itself, so the rename and unlink below use the real name.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) RaiseSaveError(path, errno);
  int error = 0;
  // Flushed before the rename; otherwise a crash could leave the target's name on incomplete data.
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
  // Closed even after a failed write, but the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    RaiseSaveError(path, error);
  }
  SyncFolder(folder, path);
}

std::string StoreString(const StoreJson& obj, const std::string& key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t StoreInt(const StoreJson& obj, const std::string& key, int64_t fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return fallback;
  // Above the int64_t maximum the conversion would wrap: 9223372036854775808 gives the fallback,
  // not a negative number.
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fallback;
  }
  return it->get<int64_t>();
}

double StoreNumber(const StoreJson& obj, const std::string& key, double fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

// Numbers and text are not converted: 1 or "true" gives the fallback.
bool StoreBool(const StoreJson& obj, const std::string& key, bool fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Returns a copy, so a caller that changes the list must put it back into `obj` before saving.
StoreJson StoreArray(const StoreJson& obj, const std::string& key) {
  if (!obj.is_object()) return StoreJson::array();
  const auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : StoreJson::array();
}

StoreJson StoreObject(const StoreJson& obj, const std::string& key) {
  if (!obj.is_object()) return StoreJson::object();
  const auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : StoreJson::object();
}

}  // namespace zc
