// Base64 (standard alphabet, "=" padding) decoded as it arrives in chunks of any size, for files
// too large to hold whole. Blanks and line breaks anywhere are skipped; any other character
// outside the alphabet, misplaced padding or a dangling group fails the whole decoding.
// Belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zc {

class Base64Stream {
 public:
  // Appends the bytes decoded from `text` to `out`; false once the text is not base64.
  bool Add(std::string_view text, std::string* out);
  // False when the text ended inside a group of four characters.
  bool Finish() const { return count_ == 0; }

 private:
  uint32_t bits_ = 0;
  int count_ = 0;
  int padding_ = 0;
  bool ended_ = false;
};

}  // namespace zc
