/*
 * Serves prefix, encoded file and suffix as one body whose size is known before the file is read.
 * Read answers from the current piece and calls Advance at its end; Advance counts the characters
 * made and fails if the file no longer matches the announced size.
 */
#include "suite/backup/base64_file_body.h"

#include <filesystem>

#include "platform/base64.h"

namespace zc {

Base64FileBody::Base64FileBody(std::string prefix, const std::string& path, std::string suffix)
    : prefix_(std::move(prefix)), suffix_(std::move(suffix)), file_(path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  ok_ = file_.ok() && !error;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  if (ok_) encoded_size_ = (size + 2) / 3 * 4;
}

std::string_view Base64FileBody::Read(size_t offset, size_t max_bytes) {
  if (!ok_) return {};
  if (offset == 0 && piece_ != Piece::kPrefix && !StartOver()) return {};
  const auto current = [this]() -> std::string_view {
    switch (piece_) {
      case Piece::kPrefix: return prefix_;
      case Piece::kFile: return encoded_;
      case Piece::kSuffix: return suffix_;
    }
    return {};
  };
  while (offset >= piece_start_ + current().size() && piece_ != Piece::kSuffix) {
    // An offset exactly at the end moves on; one beyond it would skip bytes and fails.
    if (offset > piece_start_ + current().size() || !Advance()) return {};
  }
  if (offset < piece_start_ || offset >= piece_start_ + current().size()) return {};
  return current().substr(offset - piece_start_, max_bytes);
}

bool Base64FileBody::Advance() {
  piece_start_ += piece_ == Piece::kPrefix ? prefix_.size() : encoded_.size();
  std::string chunk;
  if (!file_.Read(&chunk)) return false;
  if (chunk.empty()) {
    encoded_.clear();
    piece_ = Piece::kSuffix;
    return encoded_sent_ == encoded_size_;
  }
  // The pieces join into valid base64 only if each chunk but the last is a multiple of three bytes
  // long; otherwise padding would land mid-body.
  encoded_ = Base64Encode(chunk);
  encoded_sent_ += encoded_.size();
  piece_ = Piece::kFile;
  return encoded_sent_ <= encoded_size_;
}

bool Base64FileBody::StartOver() {
  piece_ = Piece::kPrefix;
  piece_start_ = 0;
  encoded_.clear();
  encoded_sent_ = 0;
  return file_.Rewind();
}

}  // namespace zc
