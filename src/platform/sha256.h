// SHA-256 digests as lower-case hexadecimal text. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace zc
