#include "api/api_reply.h"

#include <algorithm>
#include <fstream>

#include "api/json_text.h"

namespace zc {

namespace {

class FileBody : public BodySource {
 public:
  FileBody(std::ifstream file, size_t size) : file_(std::move(file)), size_(size) {}

  size_t Size() const override { return size_; }

  std::string_view Read(size_t offset, size_t max_bytes) override {
    buffer_.resize(std::min(max_bytes, kChunkBytes));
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
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) return nullptr;
  file.seekg(0);
  return std::make_shared<FileBody>(std::move(file), static_cast<size_t>(size));
}

std::shared_ptr<BodySource> SharedBytesSource(std::shared_ptr<const std::string> bytes) {
  return std::make_shared<SharedBytes>(std::move(bytes));
}

}  // namespace zc
