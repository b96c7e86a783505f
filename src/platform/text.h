// Text helpers shared by every subsystem: trimming, ASCII case folding, UTF-8 handling.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// Removes leading and trailing blanks and control characters (bytes 0x00-0x20).
std::string Trim(std::string_view s);
// Case changes touch the ASCII letters only; UTF-8 bytes pass unchanged.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
// "&", "<", ">", '"' and "'" as XML entities (ampersands first).
std::string XmlEscape(std::string_view s);
// The ASCII digits of s, in order.
std::string DigitsOnly(std::string_view s);

// Length in bytes of the UTF-8 sequence starting at s[i]; invalid bytes count as one.
size_t Utf8CharLength(std::string_view s, size_t i);
// Number of characters (code points; an invalid byte counts as one).
size_t Utf8Length(std::string_view s);
// The first n characters of s, never cutting a multi-byte character.
std::string Utf8Prefix(std::string_view s, size_t n);
// Whether s[i..] starts a well-formed UTF-8 sequence (no overlongs or surrogates).
bool IsValidUtf8At(std::string_view s, size_t i, size_t* length);

}  // namespace zc
