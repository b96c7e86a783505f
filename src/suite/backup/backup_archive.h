// The archive that a backup file seals: the record files of the data folder as one JSON object.
// Written and read as a stream, entry by entry, so that memory stays flat whatever the files'
// size. An ArchiveWriter belongs to one thread; ReadArchive is safe from any thread.
//
// archive := {"magic":"QUORVI_BACKUP_ARCHIVE_V1","appSlug":text,"appName":text,
//             "version":text,"createdAt":"yyyy-mm-dd hh:nn:ss","machineId":text,
//             "files":[entry, ...]}                 (no blanks between tokens)
// entry   := {"name":file name,"kind":"sqlite"|"json","size":bytes,
//             "sha256":64 lower-case hex digits,"dataBase64":standard base64 of the content}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "suite/backup/private_file.h"

namespace zc {

inline constexpr std::string_view kArchiveMagic = "QUORVI_BACKUP_ARCHIVE_V1";

struct ArchiveInfo {
  std::string app_slug;
  std::string app_name;
  std::string version;
  std::string created_at;  // local time, "yyyy-mm-dd hh:nn:ss"
  std::string machine_id;
};

class ArchiveWriter {
 public:
  // Starts the archive in a temporary file beside `path` (see PrivateFile).
  ArchiveWriter(const std::string& path, const ArchiveInfo& info);

  // Packs the file at `source_path` as the entry `name` of `kind` ("sqlite" or "json"). The
  // file is read twice through one descriptor (digest first, then content), so a store
  // replaced by rename in between is still packed as one version. False, with nothing written,
  // when the file cannot be opened or read the first time; raises std::runtime_error when it
  // fails or changes size during the second read, or on a write error.
  bool AddFile(std::string_view name, std::string_view kind, const std::string& source_path);

  // Closes the archive and renames it into place.
  void Commit();

  int packed_files() const { return packed_files_; }

 private:
  PrivateFile out_;
  int packed_files_ = 0;
};

// An entry as read back: the members as written (defaults when missing or of another type), and
// the content decoded to a file of its own with the size and digest it actually has.
struct ArchiveEntry {
  std::string name;
  std::string kind;
  int64_t size = -1;
  std::string sha256;
  std::string data_path;  // empty when the entry has no "dataBase64" text
  uint64_t actual_size = 0;
  std::string actual_sha256;
};

struct ArchiveContents {
  std::string magic;
  ArchiveInfo info;
  std::vector<ArchiveEntry> files;
};

inline constexpr std::string_view kArchiveUnreadableMessage =
    "The backup archive could not be read.";

// Reads the archive at `path`, decoding each entry's content into `work_folder` as
// "entry_<n>.bin" (mode 0600), files the caller deletes. Members may come in any order; unknown
// members are skipped. False with kArchiveUnreadableMessage, and no entry file left, when the
// text is not a JSON object of this shape or a content is not base64. Raises std::runtime_error
// on a file error.
bool ReadArchive(const std::string& path, const std::string& work_folder,
                 ArchiveContents* contents, std::string* error);

}  // namespace zc
