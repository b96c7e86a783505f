/*
 * Converts between bytes and padded base64 with OpenSSL's block functions, sizing the output
 * beforehand and trimming it afterwards.
 */
#include "platform/base64.h"

#include <openssl/evp.h>

namespace zc {

std::string Base64Encode(std::string_view bytes) {
  // Each started group of 3 bytes takes 4 characters, so 4 bytes give 4 * ((4 + 2) / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  // EVP_DecodeBlock rejects characters outside the alphabet but keeps the padding's zero bytes.
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // "TQ==" decodes to 3 bytes, of which 2 stand for padding, leaving 1.
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

}  // namespace zc
