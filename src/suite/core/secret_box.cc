/*
 * Turns a credential into printable text and back, using one AES-256-GCM key that is read from its
 * file on first use and then kept in key_. Seal gets the key through ReadOrCreateKey and so may
 * create the key file; Open uses ReadKey alone, because a new key could not open a value sealed
 * earlier. Both take the mutex before they touch key_. ReadKey and ReadOrCreateKey do not lock, so
 * a new caller must already hold it.
 */
#include "suite/core/secret_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "platform/base64.h"
#include "suite/core/json_store.h"

namespace zc {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Null when the allocation fails, so callers test the context before its first use; otherwise it
// is freed on every return and throw.
CipherContext NewContext() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

}  // namespace

std::string DefaultSecretKeyPath(const std::string& app_slug) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // Only an absolute path is accepted; a relative one would make the key's place depend on the
  // working directory.
  if (config && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home && home[0] ? home : "/tmp") + "/.config";
  }
  return folder + "/" + app_slug + "/secrets.key";
}

bool IsSealed(std::string_view stored) { return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

std::optional<std::string> SecretBox::ReadKey() {
  if (!key_.empty()) return key_;
  std::ifstream in(key_path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file of another length counts as no key. ReadOrCreateKey then fails on O_EXCL and throws
  // instead of replacing it.
  if (key.size() != kKeyBytes) return std::nullopt;
  key_ = key;
  return key_;
}

std::string SecretBox::ReadOrCreateKey() {
  if (auto key = ReadKey()) return *key;
  CreatePrivateFolder(FolderOf(key_path_));
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(Bytes(key), kKeyBytes) != 1) throw std::runtime_error("The system's random source failed.");
  const int fd = ::open(key_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process may have created the file since ReadKey looked; its key is the one to use.
    if (errno == EEXIST) {
      if (auto existing = ReadKey()) return *existing;
    }
    throw std::runtime_error("The key for stored secrets cannot be created.");
  }
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file must go: its wrong length would make ReadKey fail and its presence would make
  // each later creation fail.
  if (!written) {
    ::unlink(key_path_.c_str());
    throw std::runtime_error("The key for stored secrets cannot be written.");
  }
  key_ = key;
  return key_;
}

std::string SecretBox::Seal(std::string_view plain) {
  // Returns before the key is needed, so storing an empty credential creates no key file.
  if (plain.empty()) return "";
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = ReadOrCreateKey();
  // One buffer holds all three parts: a 5-byte secret takes 12 + 5 + 16 = 33 bytes before Base64.
  std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
  unsigned char* nonce = Bytes(sealed);
  if (RAND_bytes(nonce, kNonceBytes) != 1) throw std::runtime_error("The system's random source failed.");
  CipherContext ctx = NewContext();
  int length = 0;
  // GCM ciphertext is as long as the plain text, which fixes the tag's offset. The tag can be
  // fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceBytes, &length, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceBytes + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, nonce + kNonceBytes + plain.size()) != 1)
    throw std::runtime_error("A secret could not be sealed.");
  return std::string(kSealedPrefix) + Base64Encode(sealed);
}

std::optional<std::string> SecretBox::Open(std::string_view stored) {
  if (!IsSealed(stored)) return std::string(stored);
  const std::optional<std::string> sealed = Base64Decode(stored.substr(kSealedPrefix.size()));
  // This also keeps the subtraction for text_bytes from wrapping below zero.
  if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::optional<std::string> key = ReadKey();
  if (!key) return std::nullopt;
  const size_t text_bytes = sealed->size() - kNonceBytes - kTagBytes;
  const unsigned char* nonce = Bytes(*sealed);
  std::string tag = sealed->substr(kNonceBytes + text_bytes);
  std::string plain(text_bytes, '\0');
  CipherContext ctx = NewContext();
  int length = 0;
  // The tag has to be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so they are not returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &length, nonce + kNonceBytes, static_cast<int>(text_bytes)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, Bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + length, &length) != 1)
    return std::nullopt;
  return plain;
}

}  // namespace zc
