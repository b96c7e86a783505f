/*
 * Gathers six bits per character into a group that is kept between calls and written out at its
 * fourth character. Call Finish after the last Add, because Add does not report a group left open.
 */
#include "suite/backup/base64_stream.h"

namespace zc {

namespace {

struct Alphabet {
  signed char value[256];
  constexpr Alphabet() : value() {
    constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kDigits[i])] = static_cast<signed char>(i);
  }
};
constexpr Alphabet kAlphabet;

int Value(char c) { return kAlphabet.value[static_cast<unsigned char>(c)]; }

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

}  // namespace

bool Base64Stream::Add(std::string_view text, std::string* out) {
  // Written through a pointer into room made once: appending three bytes at a time to the
  // string costs more than the decoding.
  size_t used = out->size();
  // Room for the carried group too: with 3 characters pending, 5 more complete two groups, and 5 /
  // 4 * 3 + 3 = 6 bytes.
  out->resize(used + text.size() / 4 * 3 + 3);
  char* bytes = out->data();
  const auto done = [&](bool ok) {
    out->resize(used);
    return ok;
  };
  for (const char c : text) {
    if (IsBlank(c)) continue;
    if (ended_) return done(false);
    if (c == '=') {
      // Padding can stand only third or fourth in a group.
      if (count_ < 2) return done(false);
      ++padding_;
    } else {
      const int value = Value(c);
      if (value < 0 || padding_ > 0) return done(false);
      bits_ = bits_ << 6 | static_cast<uint32_t>(value);
    }
    if (++count_ < 4) continue;
    // Fills the places of the padding with zeros: "QQ==" holds 1040, shifted by 12 to 0x410000,
    // and one byte, 0x41, is kept.
    bits_ <<= 6 * padding_;
    bytes[used] = static_cast<char>(bits_ >> 16);
    bytes[used + 1] = static_cast<char>(bits_ >> 8);
    bytes[used + 2] = static_cast<char>(bits_);
    used += static_cast<size_t>(3 - padding_);
    ended_ = padding_ > 0;
    count_ = 0;
    bits_ = 0;
  }
  return done(true);
}

}  // namespace zc
