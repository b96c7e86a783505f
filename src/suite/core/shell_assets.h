// The suite's static shell assets: the application icon, the shared stylesheet and the shared
// page scripts, from the application's pages' folder or the "common" folder beside the
// application's folder.
// Text assets are kept in memory (with their gzip form) until the file changes. Safe from any
// thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "platform/mutex.h"

namespace zc {

class ShellAssets {
 public:
  // ui_dir, the pages' folder, ends in "/".
  explicit ShellAssets(std::string ui_dir);

  // The reply for GET "/favicon.ico", "/app-icon.png", "/quorvi-mobile-first.css",
  // "/quorvi-shell.js", "/quorvi-qr.js" and "/quorvi-offline.js"; nothing for any other request.
  std::optional<ApiReply> Serve(const ApiRequest& request);

 private:
  struct TextAsset {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::shared_ptr<const std::string> text;  // lines ended with CR LF
    std::shared_ptr<const std::string> gzip;
  };

  ApiReply Icon(bool favicon) const;
  ApiReply Text(const std::string& name, const char* content_type, const char* missing_text,
                const ApiRequest& request);
  // The asset as served, reloaded when the file changed; nothing when it cannot be read.
  std::optional<TextAsset> LoadText(const std::string& path);

  const std::string ui_dir_;
  Mutex mutex_;
  std::map<std::string, TextAsset> cache_ GUARDED_BY(mutex_);
};

// The text with its lines joined by CR LF and the last line ended by CR LF too.
std::string WithCrLfLines(std::string_view text);

}  // namespace zc
