// The files the server sends as they are on disk: a page and its icon font from the pages' folder
// (gzip-compressed once, then from memory, for clients that accept it) and, for the ledger's
// server, the downloads of the exports folder. Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "api/gzip_file_cache.h"

namespace zc {

class StaticFiles {
 public:
  // Folders end in "/". `page` is the file of ui_dir served at "/" and by its name; with no
  // exports_dir, "/api/download" is left to the routes.
  StaticFiles(std::string ui_dir, std::string exports_dir, std::string page = "index.html");

  // The reply for a GET of the page, the icon font or an export download; nothing for any
  // other request.
  std::optional<ApiReply> Serve(const ApiRequest& request);

 private:
  ApiReply UiFile(const std::string& path, const char* content_type, const ApiRequest& request);
  // A file of the exports folder as an attachment, or the 404 envelope for any other name.
  ApiReply ExportFile(const std::string& name) const;

  const std::string ui_dir_;
  const std::string exports_dir_;
  const std::string page_;
  GzipFileCache gzip_files_;
};

// A file streamed from disk with that content type; 404 "Not found" when it cannot be opened.
ApiReply FileReply(const std::string& path, const char* content_type);

}  // namespace zc
