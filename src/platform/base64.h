// Standard Base64 (RFC 4648, with padding, no line breaks). Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zc {

std::string Base64Encode(std::string_view bytes);
// The bytes, or nothing when the text is not padded Base64 of the standard alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zc
