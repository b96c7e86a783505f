// The backup archive's cryptography, built from SHA-256 and HMAC-SHA-256: the two keys derived
// from the backup password, the counter-mode keystream, the envelope's authentication code and
// the comparison of digests. The free functions are safe from any thread; a Keystream or an
// EnvelopeMacStream belongs to the thread using it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace zc {

using BackupKey = std::array<unsigned char, 32>;

// The first bytes of every backup file, also the first input of its authentication code.
inline constexpr std::string_view kEnvelopeMagic = "QRVBKP1|";
inline constexpr size_t kBackupSaltSize = 16;
inline constexpr size_t kBackupNonceSize = 16;

// Separate the two key derivations. Every archive ever written is read with them, so they
// never change.
inline constexpr std::string_view kEncryptionKeyLabel = "ZCBKP-ENCK|";
inline constexpr std::string_view kAuthenticationKeyLabel = "ZCBKP-MACK|";

struct BackupKeys {
  BackupKey encryption;
  BackupKey authentication;
};

// `count` bytes from OpenSSL's CSPRNG (salts and nonces must never repeat under a stream
// cipher). Raises std::runtime_error when the generator fails.
std::string RandomBytes(size_t count);

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string HexEncode(std::string_view bytes);
// Nothing for an empty or odd-length text or any pair that is not two hexadecimal digits.
std::optional<std::string> HexDecode(std::string_view text);

// True when both texts, trimmed and lower-cased, are the same 64 characters. Every position is
// compared whatever the first difference, so the time does not tell where they differ.
bool SameHexDigest(std::string_view a, std::string_view b);

// K0 = SHA-256(encryption label | password | salt), Ki = SHA-256(K(i-1) | password | salt) for
// i = 1..4096; the encryption key is K4096 and the authentication key
// SHA-256(authentication label | encryption key | salt). An empty password is left out.
BackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt);

// A SHA-256 of bytes fed in chunks (a packed file's digest).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(std::string_view bytes);
  // 64 lower-case hexadecimal digits. REQUIRES: called once, after the last Add.
  std::string FinishHex();

 private:
  EVP_MD_CTX* ctx_;
};

// Counter-mode stream cipher on SHA-256: block b of the keystream is
// SHA-256(key | nonce | b as 8 bytes big-endian), 32 bytes per block. Apply XORs the next bytes
// of the stream into `data`, so a stream may be fed in chunks of any size; encrypting and
// decrypting are the same operation. One digest context serves every block.
class Keystream {
 public:
  // REQUIRES: nonce has kBackupNonceSize bytes.
  Keystream(const BackupKey& key, std::string_view nonce);
  ~Keystream();
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;

  void Apply(char* data, size_t length);

 private:
  void NextBlock();

  EVP_MD_CTX* ctx_;
  unsigned char input_[32 + kBackupNonceSize + 8];
  unsigned char block_[32];
  uint64_t counter_ = 0;
  size_t used_ = sizeof(block_);  // bytes of block_ already applied
};

std::string KeystreamXor(const BackupKey& key, std::string_view nonce, std::string_view data);

// HMAC-SHA-256 under the authentication key over the envelope magic "QRVBKP1|", the salt, the
// nonce and then the ciphertext, fed in chunks with Add.
class EnvelopeMacStream {
 public:
  EnvelopeMacStream(const BackupKey& authentication_key, std::string_view salt,
                    std::string_view nonce);
  ~EnvelopeMacStream();
  EnvelopeMacStream(const EnvelopeMacStream&) = delete;
  EnvelopeMacStream& operator=(const EnvelopeMacStream&) = delete;

  void Add(std::string_view ciphertext);
  // 64 lower-case hexadecimal digits. REQUIRES: called once, after the last Add.
  std::string FinishHex();

 private:
  EVP_MAC_CTX* ctx_;
};

std::string EnvelopeMac(const BackupKey& authentication_key, std::string_view salt,
                        std::string_view nonce, std::string_view ciphertext);

}  // namespace zc
