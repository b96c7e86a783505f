// What the request pipeline answers: a status, a body (bytes held here, or a source streamed
// from a file or a cache), its content type, a Cache-Control value and any headers of its own.
// Ledger routes fill only the status, the JSON text and their headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zc {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// A body sent in pieces rather than held by the reply. Used by one connection at a time.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual size_t Size() const = 0;
  // Up to max_bytes of the body from offset on; empty when nothing can be read.
  virtual std::string_view Read(size_t offset, size_t max_bytes) = 0;
};

struct ApiReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string content_type = kJsonContentType;
  std::string cache_control = "no-cache";  // empty: no Cache-Control header
  std::shared_ptr<BodySource> source = nullptr;  // when set, the body instead of `body`

  // The body's length in bytes, wherever it is held.
  size_t BodySize() const { return source ? source->Size() : body.size(); }
};

inline constexpr const char* kUnreadableInput = "Please check the entered details and try again.";
inline constexpr const char* kNoSuchRoute = "Requested action is not available.";

// {"ok":true}
ApiReply PlainSuccess();
// The error envelope with the given status.
ApiReply ErrorReply(int status, const std::string& message);
// 429 "Too many <what>. Try again in N seconds." with a Retry-After header of N = `seconds`.
ApiReply TryAgainLater(std::string_view what, int seconds);

// The file's bytes streamed from disk, or nullptr when it cannot be opened.
std::shared_ptr<BodySource> FileSource(const std::string& path);
// The file's bytes in Base64 between two texts (a JSON member too large to build in memory),
// encoded as it is sent; nullptr when the file cannot be opened.
std::shared_ptr<BodySource> Base64FileSource(std::string before, const std::string& path,
                                             std::string after);
// Bytes shared with a cache, sent without a copy.
std::shared_ptr<BodySource> SharedBytesSource(std::shared_ptr<const std::string> bytes);

}  // namespace zc
