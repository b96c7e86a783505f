/*
 * Works on text byte by byte: trimming, ASCII-only case folding, escaping and UTF-8 measuring. The
 * UTF-8 functions all rest on IsValidUtf8At, which accepts or refuses one sequence; Utf8CharLength
 * turns a refusal into a step of one byte, so counting and cutting always move forward through
 * malformed text.
 */
#include "platform/text.h"

namespace zc {

namespace {
// Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
// blanks and Trim would eat UTF-8 text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperChar(c);
  return r;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerChar(c);
  return r;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

// The caller must pass i < s.size(), as the first byte is read unchecked. `length` may be null and
// is left untouched on failure.
bool IsValidUtf8At(std::string_view s, size_t i, size_t* length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c < 0x80) {
    n = 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // E0 and F0 need a higher second byte to shut out overlong forms, ED a lower one to shut out
    // surrogates, and F4 a lower one to stop at U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    const unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return false;
  }
  if (length) *length = n;
  return true;
}

size_t Utf8CharLength(std::string_view s, size_t i) {
  size_t n = 1;
  return IsValidUtf8At(s, i, &n) ? n : 1;
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += Utf8CharLength(s, i)) ++count;
  return count;
}

std::string Utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  // With n = 1, a text starting C3 A9 advances i by 2, keeping both bytes.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += Utf8CharLength(s, i);
  return std::string(s.substr(0, i));
}

std::string DigitsOnly(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the ampersands written here are not escaped
      // again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zc
