// A request body made while it is sent: a text prefix, a file in base64 read one chunk at a time,
// and a text suffix, so that an archive of any size goes out without being held in memory
// (at most one chunk and its base64 are). Belongs to the one call that sends it.
//
// body := prefix base64(file) suffix      e.g. {"name":"a","data":"  QUJD...  "}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/api_reply.h"
#include "suite/backup/file_chunks.h"

namespace zc {

class Base64FileBody : public BodySource {
 public:
  // Opens the file and takes its size; ok() tells whether that worked.
  Base64FileBody(std::string prefix, const std::string& path, std::string suffix);

  bool ok() const { return ok_; }
  size_t Size() const override { return prefix_.size() + encoded_size_ + suffix_.size(); }
  // Offsets must come in order (each read at or inside the piece last returned, or at its end);
  // offset 0 starts over from the beginning of the file. Empty for any other offset, or when the
  // file cannot be read or no longer has the size it had.
  std::string_view Read(size_t offset, size_t max_bytes) override;

 private:
  bool Advance();  // to the piece after the current one
  bool StartOver();

  enum class Piece { kPrefix, kFile, kSuffix };
  std::string prefix_;
  std::string suffix_;
  FileChunks file_;
  bool ok_ = false;
  size_t encoded_size_ = 0;
  size_t encoded_sent_ = 0;  // base64 characters made so far
  Piece piece_ = Piece::kPrefix;
  std::string encoded_;     // the current chunk in base64
  size_t piece_start_ = 0;  // the body offset of the current piece's first byte
};

}  // namespace zc
