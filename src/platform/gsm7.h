// The GSM 7-bit default alphabet of SMS: text that keeps to it fits 160 characters in one
// message, where a single character outside it turns the message into UCS-2 and 70 characters.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

inline constexpr size_t kSmsSeptets = 160;

// The UTF-8 text with every character the GSM alphabet lacks replaced: dashes by "-", curly
// quotes by straight ones, blanks and control characters by a space, anything else by "?".
std::string ToGsm7(std::string_view utf8);
// The septets the text takes in one SMS: two for the characters of the extension table
// (^ { } \ [ ~ ] | and the euro sign), one for the others. REQUIRES: text made by ToGsm7.
size_t Gsm7Septets(std::string_view gsm_text);

}  // namespace zc
