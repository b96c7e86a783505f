// Staff PIN hashes. New hashes are PBKDF2-HMAC-SHA256 with a random salt per hash, written
// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in lower-case hexadecimal), slow enough
// that a stolen store does not give its 4-8 digit PINs away. Stores written by earlier versions
// hold a fast salted SHA-256 form, which still verifies and is replaced at the next sign-in.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// The earlier form: SHA-256 of a fixed prefix, the application slug, "|", the trimmed user id,
// "|" and the trimmed PIN, as 64 lower-case hexadecimal digits; "" for a blank PIN.
std::string LegacyStaffPinHash(std::string_view app_slug, std::string_view user_id,
                               std::string_view pin);

// A new hash of the trimmed user id and PIN with a fresh random salt; "" for a blank PIN.
std::string StaffPinHash(std::string_view user_id, std::string_view pin);

enum class PinCheck { kWrong, kRight, kRightOldForm };

// Whether the PIN matches the stored hash, of either form (compared in constant time). An empty
// or unreadable stored hash never matches.
PinCheck VerifyStaffPin(std::string_view app_slug, std::string_view user_id, std::string_view pin,
                        std::string_view stored);

}  // namespace zc
