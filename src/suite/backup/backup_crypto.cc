/*
 * Turns a backup password and a salt into two keys and supplies the encryption, authentication and
 * digest steps that use them. Plain hashing goes through one helper or a streaming object, both on
 * contexts made by the same function. When sealing, data passes through the keystream first and
 * the resulting ciphertext through the mac; when opening, the mac must see the ciphertext before
 * it is decrypted. The streaming classes own their OpenSSL context, free it in the destructor and
 * cannot be fed again once finished. Failures of OpenSSL calls surface as std::runtime_error.
 */
#include "suite/backup/backup_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

namespace {

// Part of the file format although no file records it: with another count the same password and
// salt give other keys, and existing archives no longer open.
constexpr int kDerivationRounds = 4096;

// Fetched once: an explicit fetch keeps OpenSSL from looking the digest up at every block.
const EVP_MD* Sha256Md() {
  // A function-local static is initialised once even when threads race for it. A failed fetch
  // leaves null here for good, so later calls throw as well.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) throw std::runtime_error("SHA-256 is not available.");
  return md;
}

EVP_MD_CTX* NewDigestContext() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::runtime_error("Out of memory for a digest.");
  return ctx;
}

// One SHA-256 over the concatenation of `parts`, reusing `ctx`.
template <typename... Parts>
void Digest(EVP_MD_CTX* ctx, unsigned char out[32], const Parts&... parts) {
  // Init clears what the context held from the previous digest, which lets one context serve
  // thousands of rounds. After a failed step the remaining ones are skipped and the error is
  // raised once at the end.
  bool ok = EVP_DigestInit_ex2(ctx, Sha256Md(), nullptr) == 1;
  ((ok = ok && EVP_DigestUpdate(ctx, std::data(parts), std::size(parts)) == 1), ...);
  ok = ok && EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
  if (!ok) throw std::runtime_error("SHA-256 failed.");
}

std::string_view Bytes(const BackupKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// A negative result marks a character that is no hexadecimal digit; callers must test for it
// before combining two nibbles.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // A count of 0 returns an empty string without asking the generator.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The random generator failed.");
  }
  return bytes;
}

std::string HexEncode(std::string_view bytes) {
  return LowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string> HexDecode(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "7f" gives 7 * 16 + 15 = 127.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

bool SameHexDigest(std::string_view a, std::string_view b) {
  const std::string left = LowerAscii(Trim(a));
  const std::string right = LowerAscii(Trim(b));
  // Only the length is checked, not that the characters are hexadecimal. An empty or cut-off
  // digest therefore equals nothing, not even itself.
  if (left.size() != 64 || right.size() != 64) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < 64; ++i) {
    // OR never clears a bit, so one differing bit at any position keeps the result non-zero to the
    // end.
    difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  }
  return difference == 0;
}

BackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(NewDigestContext(),
                                                              &EVP_MD_CTX_free);
  BackupKeys keys;
  Digest(ctx.get(), keys.encryption.data(), kEncryptionKeyLabel, password, salt);
  for (int i = 0; i < kDerivationRounds; ++i) {
    const BackupKey previous = keys.encryption;
    Digest(ctx.get(), keys.encryption.data(), Bytes(previous), password, salt);
  }
  // Comes after the loop because it hashes the final encryption key: the rounds run once but stand
  // behind both keys.
  Digest(ctx.get(), keys.authentication.data(), kAuthenticationKeyLabel, Bytes(keys.encryption),
         salt);
  return keys;
}

Sha256Stream::Sha256Stream() : ctx_(NewDigestContext()) {
  if (EVP_DigestInit_ex2(ctx_, Sha256Md(), nullptr) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context is
    // released by hand.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 failed.");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::Add(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 failed.");
  }
}

std::string Sha256Stream::FinishHex() {
  unsigned char digest[32];
  if (EVP_DigestFinal_ex(ctx_, digest, nullptr) != 1) throw std::runtime_error("SHA-256 failed.");
  return LowerHex(digest, sizeof(digest));
}

// input_ holds the key at offset 0, the nonce at 32 and the counter at 48, 56 bytes in all. Key
// and nonce are set here once; afterwards only the counter changes.
Keystream::Keystream(const BackupKey& key, std::string_view nonce) : ctx_(NewDigestContext()) {
  std::memcpy(input_, key.data(), key.size());
  std::memcpy(input_ + key.size(), nonce.data(), kBackupNonceSize);
}

Keystream::~Keystream() { EVP_MD_CTX_free(ctx_); }

void Keystream::NextBlock() {
  unsigned char* counter_bytes = input_ + 32 + kBackupNonceSize;
  // Most significant byte first: for block 258 the shifts give six zero bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) counter_bytes[i] = static_cast<unsigned char>(counter_ >> (56 - 8 * i));
  Digest(ctx_, block_, std::string_view(reinterpret_cast<const char*>(input_), sizeof(input_)));
  ++counter_;
  used_ = 0;
}

void Keystream::Apply(char* data, size_t length) {
  while (length > 0) {
    // A block is made only when a byte of it is needed, and used_ starts at 32 so that the first
    // call makes block 0. A first call with 40 bytes uses up block 0 and 8 bytes of block 1; the
    // next call goes on at byte 8, so the result does not depend on how the data is cut.
    if (used_ == sizeof(block_)) NextBlock();
    const size_t n = std::min(length, sizeof(block_) - used_);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ block_[used_ + i]);
    used_ += n;
    data += n;
    length -= n;
  }
}

std::string KeystreamXor(const BackupKey& key, std::string_view nonce, std::string_view data) {
  std::string out(data);
  Keystream(key, nonce).Apply(out.data(), out.size());
  return out;
}

EnvelopeMacStream::EnvelopeMacStream(const BackupKey& authentication_key, std::string_view salt,
                                     std::string_view nonce) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx_ = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  // The context keeps its own reference to the algorithm, so this one can go at once. Freeing null
  // does nothing, which covers a failed fetch.
  EVP_MAC_free(mac);
  // OpenSSL's parameter takes a non-const char pointer, hence an array and not a literal. The size
  // 0 passed below makes OpenSSL measure the string itself.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_END};
  if (ctx_ == nullptr ||
      EVP_MAC_init(ctx_, authentication_key.data(), authentication_key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx_);
    throw std::runtime_error("HMAC-SHA-256 is not available.");
  }
  // Salt and nonce enter as raw bytes, not as the hex digits the file shows. Sealing and opening
  // both start here, so the order cannot differ between them.
  Add(kEnvelopeMagic);
  Add(salt);
  Add(nonce);
}

EnvelopeMacStream::~EnvelopeMacStream() { EVP_MAC_CTX_free(ctx_); }

void EnvelopeMacStream::Add(std::string_view ciphertext) {
  if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                     ciphertext.size()) != 1) {
    throw std::runtime_error("HMAC-SHA-256 failed.");
  }
}

std::string EnvelopeMacStream::FinishHex() {
  unsigned char out[32];
  size_t length = 0;
  if (EVP_MAC_final(ctx_, out, &length, sizeof(out)) != 1) {
    throw std::runtime_error("HMAC-SHA-256 failed.");
  }
  return LowerHex(out, length);
}

std::string EnvelopeMac(const BackupKey& authentication_key, std::string_view salt,
                        std::string_view nonce, std::string_view ciphertext) {
  EnvelopeMacStream mac(authentication_key, salt, nonce);
  mac.Add(ciphertext);
  return mac.FinishHex();
}

}  // namespace zc
