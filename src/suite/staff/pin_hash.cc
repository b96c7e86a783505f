/*
 * Creates and checks staff PIN hashes in two stored forms. StaffPinHash writes the current form
 * with its scheme, iteration count and salt inside the string, so MatchesPbkdf2 can repeat the
 * computation from the stored text alone. VerifyStaffPin chooses the form by the leading scheme
 * name and reports a match on the earlier form separately, which lets a caller replace that hash.
 * Both forms hash the user id with the PIN through Secret, so a hash copied to another user does
 * not verify.
 */
#include "suite/staff/pin_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

namespace {

// Part of every earlier hash; changing it would lock every earlier PIN out.
constexpr std::string_view kLegacyPrefix = "QRVSTAFFPIN1";
// Stops the build if an edit changes the prefix length, which would change every earlier digest.
static_assert(kLegacyPrefix.size() == 12);

// Written into new hashes and matched on reading. If it changed, stored hashes would be taken for
// the earlier form and fail.
constexpr std::string_view kScheme = "pbkdf2-sha256";
// About 50 ms on a current office PC; stored in each hash, so it may grow in later versions.
constexpr int kIterations = 120000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// Raises when OpenSSL reports failure, so an unfilled buffer is never returned as a hash.
std::string Pbkdf2Hex(std::string_view secret, const unsigned char* salt, size_t salt_length,
                      int iterations) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt,
                        static_cast<int>(salt_length), iterations, EVP_sha256(), sizeof out,
                        out) != 1)
    throw std::runtime_error("PIN hashing failed");
  return LowerHex(out, sizeof out);
}

// Both parts are trimmed but keep their letter case: " u1 " with "1234" gives "u1|1234", while
// "U1" gives a different hash. Any change here invalidates stored hashes of both forms.
std::string Secret(std::string_view user_id, std::string_view pin) {
  return Trim(user_id) + "|" + Trim(pin);
}

// An empty text succeeds with no bytes, so the caller checks for an empty salt itself. The end
// check refuses pairs such as "4g", where parsing stops after one digit.
bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

// The sizes must match first, because CRYPTO_memcmp reads the same count from both sides.
bool EqualInConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The new form's check; false for anything that is not a well-formed hash of that form.
bool MatchesPbkdf2(std::string_view secret, std::string_view stored) {
  // scheme $ iterations $ salt $ hash
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const size_t dollar = stored.find('$');
    // The first three parts need a "$" after them and the fourth must have none, so exactly three
    // separators are accepted.
    if ((dollar == std::string_view::npos) != (i == 3)) return false;
    parts[i] = stored.substr(0, dollar);
    if (i < 3) stored.remove_prefix(dollar + 1);
  }
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  std::string salt;
  // The end comparison refuses trailing text such as "120000x", and the upper bound limits how
  // long a damaged entry can keep the check busy.
  if (parts[0] != kScheme || ec != std::errc() || end != parts[1].data() + parts[1].size() ||
      iterations < 1 || iterations > 10000000 || !FromHex(parts[2], &salt) || salt.empty())
    return false;
  const std::string computed =
      Pbkdf2Hex(secret, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), iterations);
  return EqualInConstantTime(computed, parts[3]);
}

}  // namespace

std::string LegacyStaffPinHash(std::string_view app_slug, std::string_view user_id,
                               std::string_view pin) {
  if (Trim(pin).empty()) return "";
  return Sha256Hex(std::string(kLegacyPrefix) + std::string(app_slug) + "|" + Secret(user_id, pin));
}

std::string StaffPinHash(std::string_view user_id, std::string_view pin) {
  if (Trim(pin).empty()) return "";
  unsigned char salt[kSaltBytes];
  // Raises rather than going on with a salt that was not filled.
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for a PIN salt");
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + LowerHex(salt, sizeof salt) +
         "$" + Pbkdf2Hex(Secret(user_id, pin), salt, sizeof salt, kIterations);
}

PinCheck VerifyStaffPin(std::string_view app_slug, std::string_view user_id, std::string_view pin,
                        std::string_view stored) {
  const std::string hash = Trim(stored);
  // Needed because a blank PIN hashes to "" in the earlier form, which would otherwise equal an
  // empty stored hash.
  if (hash.empty() || Trim(pin).empty()) return PinCheck::kWrong;
  // The earlier form is bare hexadecimal and cannot start this way. A malformed hash with this
  // start is wrong and is not tried as the earlier form.
  if (StartsWith(hash, std::string(kScheme) + "$"))
    return MatchesPbkdf2(Secret(user_id, pin), hash) ? PinCheck::kRight : PinCheck::kWrong;
  return EqualInConstantTime(LegacyStaffPinHash(app_slug, user_id, pin), hash) ? PinCheck::kRightOldForm
                                                                             : PinCheck::kWrong;
}

}  // namespace zc
