/*
 * Hashes bytes in one OpenSSL call and spells the digest out in hexadecimal.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace zc {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return LowerHex(digest, length);
}

std::string LowerHex(const unsigned char* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xAF gives "a", then "f".
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

}  // namespace zc
