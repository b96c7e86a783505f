/*
 * Answers GET requests for the page, the icon font and export downloads, and returns nothing for
 * other requests so that the caller can go on to its next step. Serve picks the file by exact
 * path; UiFile and ExportFile both build on FileReply, then add their own headers for compression
 * or for an attachment.
 */
#include "api/static_files.h"

#include "api/export_download.h"
#include "api/gzip.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zc {

namespace {
constexpr size_t kGzipFromBytes = 1024;  // smaller files gain nothing from compression
}  // namespace

ApiReply FileReply(const std::string& path, const char* content_type) {
  auto source = FileExists(path) ? FileSource(path) : nullptr;
  // Covers both a missing file and one that exists but yields no source, so a 200 reply always has
  // a source.
  if (!source) return {404, "Not found", {}, "text/plain", ""};
  // A font may be cached for a day (86400 seconds); the page gets no-cache, so a browser
  // revalidates its copy before using it.
  ApiReply reply{200, "", {}, content_type,
                 StartsWith(content_type, "font/") ? "public, max-age=86400" : "no-cache"};
  reply.source = std::move(source);
  return reply;
}

StaticFiles::StaticFiles(std::string ui_dir, std::string exports_dir, std::string page)
    : ui_dir_(std::move(ui_dir)), exports_dir_(std::move(exports_dir)), page_(std::move(page)) {}

std::optional<ApiReply> StaticFiles::Serve(const ApiRequest& request) {
  if (request.method != "GET") return std::nullopt;
  if (request.path == "/" || request.path == "/" + page_)
    return UiFile(ui_dir_ + page_, "text/html; charset=utf-8", request);
  if (request.path == "/fonts/fontawesome.ttf")
    return UiFile(ui_dir_ + "fontawesome.ttf", "font/ttf", request);
  // Files are replaced whole by renaming, so a download under way keeps the file it opened
  // and needs no ledger lock.
  if (!exports_dir_.empty() && request.path == "/api/download") return ExportFile(request.Param("file"));
  return std::nullopt;
}

ApiReply StaticFiles::UiFile(const std::string& path, const char* content_type,
                             const ApiRequest& request) {
  ApiReply reply = FileReply(path, content_type);
  if (reply.status != 200) return reply;
  // Added before the size and encoding checks, so the uncompressed reply carries it too and a
  // shared cache keeps the two forms apart.
  reply.headers.emplace_back("Vary", "Accept-Encoding");
  if (reply.BodySize() < kGzipFromBytes ||
      !AcceptsGzip(request.Header("Accept-Encoding").value_or("")))
    return reply;
  // Without a compressed copy the reply keeps the source FileReply opened and names no encoding.
  if (auto gzip = gzip_files_.Get(path)) {
    reply.headers.emplace_back("Content-Encoding", "gzip");
    reply.source = SharedBytesSource(std::move(gzip));
  }
  return reply;
}

ApiReply StaticFiles::ExportFile(const std::string& name) const {
  const char* content_type = ExportContentType(name);
  const std::string path = exports_dir_ + name;
  if (!content_type || !FileExists(path)) return ErrorReply(404, "Requested file was not found.");
  ApiReply reply = FileReply(path, content_type);
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return reply;
}

}  // namespace zc
