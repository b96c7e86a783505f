#include "suite/core/shell_assets.h"

#include "api/gzip.h"
#include "platform/files.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

constexpr const char kBuiltInIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"16\" fill=\"#047857\"/>"
    "<text x=\"32\" y=\"42\" text-anchor=\"middle\" font-family=\"sans-serif\" "
    "font-weight=\"900\" font-size=\"28\" fill=\"#fff\">Q</text></svg>";

// The shell's text files, served by their names from ui/ (or ../common/).
struct TextFile {
  const char* name;
  const char* content_type;
  // Each is a comment in its own language, so the page still gets a valid, empty stylesheet or
  // script with status 200.
  const char* missing_text;  // the body when neither folder has the file
};
constexpr TextFile kTextFiles[] = {
    {"quorvi-mobile-first.css", "text/css; charset=utf-8", "/* quorvi-mobile-first.css not found */"},
    {"quorvi-shell.js", "application/javascript; charset=utf-8", "/* quorvi-shell not found */"},
    {"quorvi-qr.js", "application/javascript; charset=utf-8", "/* quorvi-qr not found */"},
    {"quorvi-offline.js", "application/javascript; charset=utf-8", "/* quorvi-offline not found */"},
};

ApiReply Bytes(int status, const char* content_type, std::string body) {
  ApiReply reply;
  reply.status = status;
  reply.content_type = content_type;
  reply.body = std::move(body);
  return reply;
}

}  // namespace

// Accepts LF and CR LF mixed: "a\nb\r\nc" becomes "a\r\nb\r\nc\r\n". Text already ending in a line
// break gains no extra line, and empty text stays empty.
std::string WithCrLfLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line).append("\r\n");
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

ShellAssets::ShellAssets(std::string ui_dir) : ui_dir_(std::move(ui_dir)) {}

std::optional<ApiReply> ShellAssets::Serve(const ApiRequest& request) {
  if (request.method != "GET") return std::nullopt;
  const std::string& path = request.path;
  if (path == "/favicon.ico" || path == "/app-icon.png") return Icon(path == "/favicon.ico");
  for (const TextFile& file : kTextFiles)
    if (path == std::string("/") + file.name)
      return Text(file.name, file.content_type, file.missing_text, request);
  return std::nullopt;
}

ApiReply ShellAssets::Icon(bool favicon) const {
  const std::string png = ui_dir_ + "app-icon.png";
  if (FileExists(png)) return Bytes(200, "image/png", ReadWholeFile(png));
  if (favicon) return Bytes(200, "image/svg+xml", kBuiltInIcon);
  return Bytes(404, "text/plain", "");
}

ApiReply ShellAssets::Text(const std::string& name, const char* content_type,
                           const char* missing_text, const ApiRequest& request) {
  std::optional<TextAsset> asset = LoadText(ui_dir_ + name);
  if (!asset) asset = LoadText(ui_dir_ + "../../common/" + name);
  if (!asset) return Bytes(200, content_type, missing_text);
  ApiReply reply = Bytes(200, content_type, "");
  const std::optional<std::string_view> accept = request.Header("Accept-Encoding");
  if (accept && AcceptsGzip(*accept)) {
    reply.source = SharedBytesSource(asset->gzip);
    reply.headers.emplace_back("Content-Encoding", "gzip");
  } else {
    reply.source = SharedBytesSource(asset->text);
  }
  reply.headers.emplace_back("Vary", "Accept-Encoding");
  return reply;
}

std::optional<ShellAssets::TextAsset> ShellAssets::LoadText(const std::string& path) {
  std::error_code ec;
  // Time and size are taken before the content is read. If the file changes in between, the entry
  // carries the old stamp and the next request loads it again.
  const fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  {
    // Held only for the lookup and the store, not while reading and compressing. Two threads may
    // therefore load the same file at once; the later one replaces the entry.
    MutexLock lock(mutex_);
    const auto it = cache_.find(path);
    // The size compared is that of the file on disk, not of the converted text, which is usually
    // longer.
    if (it != cache_.end() && it->second.modified == modified && it->second.size == size)
      return it->second;
  }
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto text = std::make_shared<const std::string>(WithCrLfLines(bytes));
  TextAsset asset{modified, size, text, std::make_shared<const std::string>(GzipCompress(*text, 9))};
  MutexLock lock(mutex_);
  cache_[path] = asset;
  return asset;
}

}  // namespace zc
