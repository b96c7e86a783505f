/*
 * Builds the short JSON replies and the body sources that hand out a reply in pieces. The file
 * factories open the file first and return nullptr on failure, so a source that exists has an open
 * stream and a size fixed at that moment. A reader asks for an offset and moves on by the length
 * of the piece it got, which may be shorter than requested. File pieces point into a buffer of the
 * source, so each must be used before the next Read.
 */
#include "api/api_reply.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "api/json_text.h"
#include "platform/base64.h"

namespace zc {

namespace {

class FileBody : public BodySource {
 public:
  FileBody(std::ifstream file, size_t size) : file_(std::move(file)), size_(size) {}

  size_t Size() const override { return size_; }

  std::string_view Read(size_t offset, size_t max_bytes) override {
    buffer_.resize(std::min(max_bytes, kChunkBytes));
    // A read that hits the end of the file leaves the stream in a failed state, and the seek would
    // then fail too.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const std::streamsize got = file_.gcount();
    return got <= 0 ? std::string_view() : std::string_view(buffer_.data(), static_cast<size_t>(got));
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;

  std::ifstream file_;
  size_t size_;
  std::string buffer_;
};

// Reads the file in whole groups of three bytes, so each piece encodes on its own; a piece may
// start inside a group of four output characters when the previous one was cut short.
class Base64FileBody : public BodySource {
 public:
  Base64FileBody(std::string before, std::ifstream file, size_t file_size, std::string after)
      : before_(std::move(before)),
        after_(std::move(after)),
        file_(std::move(file)),
        encoded_size_((file_size + 2) / 3 * 4) {}

  size_t Size() const override { return before_.size() + encoded_size_ + after_.size(); }

  std::string_view Read(size_t offset, size_t max_bytes) override {
    // The offset runs over the three parts as one text, and a piece stops at the end of its part;
    // the next Read continues in the following one.
    if (offset < before_.size()) return std::string_view(before_).substr(offset, max_bytes);
    offset -= before_.size();
    if (offset >= encoded_size_)
      return std::string_view(after_).substr(std::min(offset - encoded_size_, after_.size()), max_bytes);
    max_bytes = std::min(max_bytes, encoded_size_ - offset);  // never into the text after it
    const size_t group = offset / 4;
    // The extra group makes up for characters skipped at the front. At offset 6 with 8 wanted,
    // group is 1 and groups is 3: 9 bytes from byte 3 become 12 characters, of which 2 are skipped
    // and 8 returned.
    const size_t groups = std::max<size_t>(1, std::min(max_bytes, kChunkBytes) / 4 + 1);
    std::string bytes(groups * 3, '\0');
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(group * 3));
    file_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::streamsize got = file_.gcount();
    if (got <= 0) return std::string_view();
    // Cut to what was read, or the zero filler would be encoded as file data. Padding then appears
    // only at the end of the file.
    bytes.resize(static_cast<size_t>(got));
    encoded_ = Base64Encode(bytes);
    return std::string_view(encoded_).substr(offset % 4, max_bytes);
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;

  std::string before_, after_;
  std::ifstream file_;
  size_t encoded_size_;
  std::string encoded_;
};

// Holds a share of the bytes, so they outlive their removal from a cache while the reply is being
// sent. The pointer must not be null, since Size dereferences it.
class SharedBytes : public BodySource {
 public:
  explicit SharedBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  size_t Size() const override { return bytes_->size(); }

  std::string_view Read(size_t offset, size_t max_bytes) override {
    return std::string_view(*bytes_).substr(std::min(offset, bytes_->size()), max_bytes);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// Opens the file and tells its size, or nothing when it cannot be opened.
std::optional<size_t> OpenForReading(const std::string& path, std::ifstream& file) {
  // Opening at the end makes tellg the file size.
  file.open(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  if (size < 0) return std::nullopt;
  file.seekg(0);
  return static_cast<size_t>(size);
}

}  // namespace

ApiReply PlainSuccess() { return {200, "{\"ok\":true}"}; }

ApiReply ErrorReply(int status, const std::string& message) {
  return {status, ErrorEnvelope(message)};
}

ApiReply TryAgainLater(std::string_view what, int seconds) {
  ApiReply reply = ErrorReply(429, "Too many " + std::string(what) + ". Try again in " +
                                       std::to_string(seconds) + " seconds.");
  reply.headers.emplace_back("Retry-After", std::to_string(seconds));
  return reply;
}

std::shared_ptr<BodySource> FileSource(const std::string& path) {
  std::ifstream file;
  const std::optional<size_t> size = OpenForReading(path, file);
  // Tests whether a size is present, not its value, so an empty file still gets a source.
  return size ? std::make_shared<FileBody>(std::move(file), *size) : nullptr;
}

std::shared_ptr<BodySource> Base64FileSource(std::string before, const std::string& path,
                                             std::string after) {
  std::ifstream file;
  const std::optional<size_t> size = OpenForReading(path, file);
  return size ? std::make_shared<Base64FileBody>(std::move(before), std::move(file), *size,
                                                 std::move(after))
              : nullptr;
}

std::shared_ptr<BodySource> SharedBytesSource(std::shared_ptr<const std::string> bytes) {
  return std::make_shared<SharedBytes>(std::move(bytes));
}

}  // namespace zc
