#include "suite/backup/base64_stream.h"

namespace zc {

namespace {

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

}  // namespace

bool Base64Stream::Add(std::string_view text, std::string* out) {
  for (const char c : text) {
    if (IsBlank(c)) continue;
    if (ended_) return false;
    if (c == '=') {
      if (count_ < 2) return false;
      ++padding_;
    } else {
      const int value = Value(c);
      if (value < 0 || padding_ > 0) return false;
      bits_ = bits_ << 6 | static_cast<uint32_t>(value);
    }
    if (++count_ < 4) continue;
    bits_ <<= 6 * padding_;
    const char bytes[3] = {static_cast<char>(bits_ >> 16), static_cast<char>(bits_ >> 8),
                           static_cast<char>(bits_)};
    out->append(bytes, static_cast<size_t>(3 - padding_));
    ended_ = padding_ > 0;
    count_ = 0;
    bits_ = 0;
  }
  return true;
}

}  // namespace zc
