// SecretBox: seals the credentials the suite keeps in its stores (provider keys, tokens,
// passkeys) with AES-256-GCM under a key of this user's, kept outside the data folder so that a
// copied data folder or backup does not carry the means to open them.
//
// A sealed value reads "enc:v1:" + Base64(nonce[12] | ciphertext | tag[16]), with a fresh random
// nonce each time. The key file (32 random bytes) is created on the first seal, mode 0600 in a
// 0700 folder, with O_EXCL so that two writers never replace each other's key; an existing key
// file is never rewritten. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zc {

inline constexpr std::string_view kSealedPrefix = "enc:v1:";

// $XDG_CONFIG_HOME/<app_slug>/secrets.key, else $HOME/.config/<app_slug>/secrets.key.
std::string DefaultSecretKeyPath(const std::string& app_slug);

class SecretBox {
 public:
  explicit SecretBox(std::string key_path) : key_path_(std::move(key_path)) {}

  // The sealed form of `plain`; "" stays "". Raises std::runtime_error when no key can be made.
  std::string Seal(std::string_view plain);
  // The plain text of a stored value: a value without the sealed prefix is plain already;
  // nothing when a sealed value cannot be opened (no key, another key, damaged).
  std::optional<std::string> Open(std::string_view stored);

  const std::string& KeyPath() const { return key_path_; }

 private:
  std::optional<std::string> ReadKey();
  std::string ReadOrCreateKey();

  const std::string key_path_;
  std::mutex mutex_;
  std::string key_;  // loaded once found
};

bool IsSealed(std::string_view stored);

}  // namespace zc
