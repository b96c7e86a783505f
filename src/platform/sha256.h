// SHA-256 digests as lower-case hexadecimal text. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zc {

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
// Bytes (a digest) as lower-case hexadecimal digits, two per byte.
std::string LowerHex(const unsigned char* bytes, size_t length);

}  // namespace zc
