/*
 * Rewrites UTF-8 text so that it keeps to the SMS alphabet, and counts what the result costs.
 * ToGsm7 checks, decodes and tests one character at a time, then copies or substitutes it. Its
 * output is still UTF-8, not packed septets, and Gsm7Septets relies on that when it looks for the
 * euro sign's three bytes.
 */
#include "platform/gsm7.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text.h"

namespace zc {

namespace {

// The default alphabet's characters outside ASCII, as code points.
constexpr std::array<char32_t, 39> kBasicNonAscii = {
    0x00A3, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, 0x00D8, 0x00F8,
    0x00C5, 0x00E5, 0x0394, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3,
    0x0398, 0x039E, 0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x00A4, 0x00A1, 0x00C4, 0x00D6,
    0x00D1, 0x00DC, 0x00A7, 0x00BF, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0};
constexpr std::string_view kExtensionAscii = "^{}\\[~]|";
constexpr char32_t kEuro = 0x20AC;

char32_t DecodeAt(std::string_view s, size_t i, size_t length) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  if (length == 1) return byte(0);
  // The mask drops the length marker of the lead byte. For E2 82 AC, length 3, it leaves 2; the
  // next bytes make it 0x82 and then 0x20AC.
  char32_t cp = byte(0) & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return cp;
}

bool InAlphabet(char32_t cp) {
  // Line feeds and tabs fall below 0x20, so they count as lacking and become spaces.
  if (cp < 0x80) return cp >= 0x20 && cp != '`';
  return cp == kEuro || std::ranges::find(kBasicNonAscii, cp) != kBasicNonAscii.end();
}

// The stand-in for a character the alphabet lacks.
const char* Substitute(char32_t cp) {
  switch (cp) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return "-";
    case '`': case 0x2018: case 0x2019: case 0x201A: case 0x2032:
      return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x2033:
      return "\"";
    case 0x2026:
      // One character becomes three here, so the result can take more septets than the input had
      // characters.
      return "...";
    case 0x00A0: case 0x2007: case 0x202F:
      return " ";
    default:
      return cp < 0x20 || cp == 0x7F ? " " : "?";
  }
}

}  // namespace

std::string ToGsm7(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 0;
    if (!IsValidUtf8At(utf8, i, &length)) {
      out += '?';
      // Only the bad byte is skipped, so a valid character right after it is still recognised.
      i += 1;
      continue;
    }
    const char32_t cp = DecodeAt(utf8, i, length);
    if (InAlphabet(cp)) out.append(utf8.substr(i, length));
    else out += Substitute(cp);
    i += length;
  }
  return out;
}

size_t Gsm7Septets(std::string_view gsm_text) {
  size_t septets = 0;
  for (size_t i = 0; i < gsm_text.size(); i += Utf8CharLength(gsm_text, i)) {
    // A one-byte test is enough for the ASCII ones, since no byte of a longer UTF-8 character is
    // below 0x80. "a[" plus a euro sign counts 1 + 2 + 2 = 5.
    const bool extension = kExtensionAscii.find(gsm_text[i]) != std::string_view::npos ||
                           gsm_text.substr(i, 3) == "\xE2\x82\xAC";
    septets += extension ? 2 : 1;
  }
  return septets;
}

}  // namespace zc
