/*
 * Packs record files into one JSON archive and splits such an archive back into files, streaming
 * the content in chunks. On the way out, the ArchiveWriter constructor leaves the "files" array
 * open, AddFile appends entries to it and Commit closes it, so they have to run in that order. On
 * the way in, ReadArchive drives a JsonPull over the text: ReadContents takes the outer members,
 * ReadEntry one entry, and ReadContent streams the base64 into a file while digesting it.
 * Malformed text travels up as NotAnArchive, file errors as std::runtime_error.
 */
#include "suite/backup/backup_archive.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "suite/backup/backup_crypto.h"
#include "suite/backup/base64_stream.h"
#include "suite/backup/file_chunks.h"

namespace zc {

namespace {

std::string JsonText(std::string_view text) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default would
  // throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

// Size and SHA-256 of the rest of the file; false on a read error.
bool Measure(FileChunks* file, uint64_t* size, std::string* sha256) {
  Sha256Stream digest;
  std::string chunk;
  *size = 0;
  do {
    if (!file->Read(&chunk)) return false;
    digest.Add(chunk);
    *size += chunk.size();
  } while (!chunk.empty());
  *sha256 = digest.FinishHex();
  return true;
}

}  // namespace

ArchiveWriter::ArchiveWriter(const std::string& path, const ArchiveInfo& info) : out_(path) {
  out_.Write("{\"magic\":" + JsonText(kArchiveMagic) + ",\"appSlug\":" + JsonText(info.app_slug) +
             ",\"appName\":" + JsonText(info.app_name) + ",\"version\":" +
             JsonText(info.version) + ",\"createdAt\":" + JsonText(info.created_at) +
             ",\"machineId\":" + JsonText(info.machine_id) + ",\"files\":[");
}

bool ArchiveWriter::AddFile(std::string_view name, std::string_view kind,
                            const std::string& source_path) {
  FileChunks file(source_path);
  uint64_t size = 0;
  std::string sha256;
  // Both failures come before the first Write, so the archive stays well formed and the caller can
  // go on with the next file.
  if (!file.ok() || !Measure(&file, &size, &sha256)) return false;
  if (!file.Rewind()) throw std::runtime_error("Cannot read " + source_path + " again.");
  // The comma depends on entries packed, not calls made, so a skipped first file leaves no stray
  // comma.
  out_.Write(std::string(packed_files_ > 0 ? "," : "") + "{\"name\":" + JsonText(name) +
             ",\"kind\":" + JsonText(kind) + ",\"size\":" + std::to_string(size) +
             ",\"sha256\":\"" + sha256 + "\",\"dataBase64\":\"");
  uint64_t written = 0;
  std::string chunk;
  do {
    if (!file.Read(&chunk)) throw std::runtime_error("Cannot read " + source_path + " again.");
    // Each chunk is encoded on its own, so the joined text is one valid base64 run only while
    // every chunk but the last holds a multiple of 3 bytes.
    out_.Write(Base64Encode(chunk));
    written += chunk.size();
  } while (!chunk.empty());
  // The size and digest are already in the entry, so content of another length would contradict
  // them; the exception abandons the archive before Commit.
  if (written != size) throw std::runtime_error(source_path + " changed while it was packed.");
  out_.Write("\"}");
  ++packed_files_;
  return true;
}

void ArchiveWriter::Commit() {
  out_.Write("]}");
  out_.Commit();
}

}  // namespace zc

namespace zc {

namespace {

// Thrown for text of the wrong shape and turned by ReadArchive into a false result, apart from
// file errors, which pass through.
struct NotAnArchive {};

// A pull reader over the archive's JSON text that never holds more than one chunk of it.
class JsonPull {
 public:
  explicit JsonPull(FileChunks* file) : file_(file) {}

  // Gives the next byte without consuming it, or -1 at the end. Loading a new chunk overwrites
  // buffer_, so views into it are good only until the next Peek.
  int Peek() {
    if (pos_ == buffer_.size()) {
      pos_ = 0;
      if (!file_->Read(&buffer_)) throw std::runtime_error("Cannot read the backup archive.");
      if (buffer_.empty()) return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  int Next() {
    const int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  int PeekToken() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++pos_;
    return Peek();
  }
  void Expect(char c) {
    if (PeekToken() != c) throw NotAnArchive{};
    ++pos_;
  }
  // After '{' or '[': true when another member or element follows.
  bool More(char close, bool first) {
    // A closing mark is accepted before the comma is looked for; after a comma the caller must
    // read a value, so "[1,]" fails in ReadScalar.
    if (PeekToken() == close) {
      ++pos_;
      return false;
    }
    if (!first) Expect(',');
    return true;
  }

  // A string's characters, unescaped, handed to `sink` in pieces. REQUIRES: PeekToken() == '"'.
  template <typename Sink>
  void ReadString(Sink&& sink) {
    Expect('"');
    for (;;) {
      if (Peek() < 0) throw NotAnArchive{};
      // Plain runs go to the sink straight from the buffer, up to a quote, a backslash or the
      // chunk's end. A string crossing chunks simply arrives in more pieces.
      const size_t end = buffer_.find_first_of("\"\\", pos_);
      const size_t stop = end == std::string::npos ? buffer_.size() : end;
      if (stop > pos_) sink(std::string_view(buffer_).substr(pos_, stop - pos_));
      pos_ = stop;
      // No quote or backslash was found, so the next Peek loads more text or reports the end.
      if (stop == buffer_.size()) continue;
      if (Next() == '"') return;
      sink(Unescape());
    }
  }

  std::string ReadText() {
    std::string text;
    ReadString([&text](std::string_view piece) {
      // Keys and short members are capped at 64 KiB here; entry content goes through ReadString
      // directly and is not.
      if (text.size() + piece.size() > kMaxText) throw NotAnArchive{};
      text.append(piece);
    });
    return text;
  }

  // A number, true, false or null as its text.
  std::string ReadScalar() {
    PeekToken();
    std::string text;
    while (Peek() >= 0 && std::string_view("+-.0123456789eEtruefalsn").find(
                              static_cast<char>(Peek())) != std::string_view::npos) {
      text += static_cast<char>(Next());
    }
    if (text.empty()) throw NotAnArchive{};
    return text;
  }

  void SkipValue() {
    switch (PeekToken()) {
      case '"':
        ReadString([](std::string_view) {});
        return;
      case '{':
        Expect('{');
        for (bool first = true; More('}', first); first = false) {
          ReadString([](std::string_view) {});
          Expect(':');
          SkipValue();
        }
        return;
      case '[':
        Expect('[');
        for (bool first = true; More(']', first); first = false) SkipValue();
        return;
      default:
        ReadScalar();
    }
  }

 private:
  static constexpr size_t kMaxText = 64 * 1024;

  int HexDigit() {
    const int c = Next();
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw NotAnArchive{};
  }
  uint32_t Hex4() {
    uint32_t value = 0;
    // Each digit shifts the value by four bits: "20ac" gives 0x20AC.
    for (int i = 0; i < 4; ++i) value = value << 4 | static_cast<uint32_t>(HexDigit());
    return value;
  }

  // The character after a backslash, as UTF-8.
  std::string Unescape() {
    const int c = Next();
    switch (c) {
      case '"': case '\\': case '/': return std::string(1, static_cast<char>(c));
      case 'b': return "\b";
      case 'f': return "\f";
      case 'n': return "\n";
      case 'r': return "\r";
      case 't': return "\t";
      case 'u': break;
      default: throw NotAnArchive{};
    }
    uint32_t code = Hex4();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (Next() != '\\' || Next() != 'u') throw NotAnArchive{};
      const uint32_t low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF) throw NotAnArchive{};
      // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // stored below as F0 9F 98 80. Either half alone is refused.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      throw NotAnArchive{};
    }
    // The ranges choose one to four bytes: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
    std::string utf8;
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | code >> 6);
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | code >> 12);
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | code >> 18);
      utf8 += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
    return utf8;
  }

  FileChunks* file_;
  std::string buffer_;
  size_t pos_ = 0;
};

// A text member's value, or "" (consumed) when it is of another type.
std::string TextOrSkip(JsonPull* json) {
  if (json->PeekToken() == '"') return json->ReadText();
  json->SkipValue();
  return {};
}

// Decodes an entry's base64 content into its own file while digesting it.
void ReadContent(JsonPull* json, const std::string& data_path, ArchiveEntry* entry) {
  PrivateFile out(data_path);
  Sha256Stream digest;
  Base64Stream base64;
  std::string bytes;
  json->ReadString([&](std::string_view piece) {
    bytes.clear();
    if (!base64.Add(piece, &bytes)) throw NotAnArchive{};
    digest.Add(bytes);
    out.Write(bytes);
    entry->actual_size += bytes.size();
  });
  if (!base64.Finish()) throw NotAnArchive{};
  entry->actual_sha256 = digest.FinishHex();
  out.Commit();
  // Set only after Commit, so a non-empty data_path means a completely decoded file, which the
  // cleanup in ReadArchive relies on.
  entry->data_path = data_path;
}

// Fills `entry`, already in the contents, so that a failure later on still finds its file.
void ReadEntry(JsonPull* json, const std::string& data_path, ArchiveEntry* out) {
  ArchiveEntry& entry = *out;
  json->Expect('{');
  for (bool first = true; json->More('}', first); first = false) {
    const std::string key = json->ReadText();
    json->Expect(':');
    if (key == "name") {
      entry.name = TextOrSkip(json);
    } else if (key == "kind") {
      entry.kind = TextOrSkip(json);
    } else if (key == "sha256") {
      entry.sha256 = TextOrSkip(json);
    } else if (key == "size" && json->PeekToken() != '"' && json->PeekToken() != '{' &&
               json->PeekToken() != '[') {
      const std::string text = json->ReadScalar();
      int64_t size = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
      // The whole text must be an integer: 1200 is kept, while 1.5, 1e3 and true become -1.
      entry.size = ec == std::errc() && end == text.data() + text.size() ? size : -1;
    } else if (key == "dataBase64" && json->PeekToken() == '"' && entry.data_path.empty()) {
      // Only the first "dataBase64" text of an entry is decoded; a repeat is skipped, as the file
      // is already there.
      ReadContent(json, data_path, &entry);
    } else {
      json->SkipValue();
    }
  }
}

void ReadContents(JsonPull* json, const std::string& work_folder, ArchiveContents* contents) {
  const std::pair<const char*, std::string*> texts[] = {
      {"magic", &contents->magic},
      {"appSlug", &contents->info.app_slug},
      {"appName", &contents->info.app_name},
      {"version", &contents->info.version},
      {"createdAt", &contents->info.created_at},
      {"machineId", &contents->info.machine_id},
  };
  json->Expect('{');
  for (bool first = true; json->More('}', first); first = false) {
    const std::string key = json->ReadText();
    json->Expect(':');
    std::string* text = nullptr;
    for (const auto& [name, target] : texts) text = key == name ? target : text;
    if (text != nullptr) {
      *text = TextOrSkip(json);
    } else if (key == "files" && json->PeekToken() == '[' && contents->files.empty()) {
      json->Expect('[');
      for (bool first_entry = true; json->More(']', first_entry); first_entry = false) {
        // Elements that are not objects are dropped and use up no entry number.
        if (json->PeekToken() != '{') {
          json->SkipValue();
          continue;
        }
        // The count is taken before emplace_back, so the first entry gets entry_0.bin. The pointer
        // to the new element is used up before the vector can grow again.
        const std::string data_path =
            work_folder + "/entry_" + std::to_string(contents->files.size()) + ".bin";
        ReadEntry(json, data_path, &contents->files.emplace_back());
      }
    } else {
      json->SkipValue();
    }
  }
  // Anything but blanks after the closing brace makes the text invalid.
  if (json->PeekToken() != -1) throw NotAnArchive{};
}

}  // namespace

bool ReadArchive(const std::string& path, const std::string& work_folder,
                 ArchiveContents* contents, std::string* error) {
  FileChunks file(path);
  if (!file.ok()) throw std::runtime_error("Cannot read " + path + ".");
  *contents = ArchiveContents{};
  JsonPull json(&file);
  const auto remove_entries = [contents] {
    for (const ArchiveEntry& entry : contents->files) {
      if (!entry.data_path.empty()) ::unlink(entry.data_path.c_str());
    }
  };
  try {
    ReadContents(&json, work_folder, contents);
    return true;
  } catch (const NotAnArchive&) {
    remove_entries();
    *contents = ArchiveContents{};
    *error = kArchiveUnreadableMessage;
    return false;
  } catch (...) {
    // The caller gets the file error itself, but no decoded entries are left behind.
    remove_entries();
    throw;
  }
}

}  // namespace zc
