// The proof that names a user's vault in the vendor's Remote Cloud: a digest of the identity and
// the backup password, sent in place of the password, which never leaves this machine.
// Stateless; safe from any thread.
#pragma once

#include <string>

namespace zc {

// Fixed for good: the vendor finds every copy ever uploaded by the proof made with it.
inline constexpr const char* kVaultProofLabel = "ZARVOCOOP-VAULT-V1|";

// SHA-256, 64 lower-case hexadecimal digits, of the label, the app slug, "|", the identity (the
// cloud e-mail, or the machine id without one) trimmed and lower-cased, "|", the password trimmed.
std::string VaultProof(const std::string& app_slug, const std::string& identity, const std::string& password);

}  // namespace zc
