/*
 * Hashes one joined string in a single pass, so identities differing only in case or outer blanks
 * share a proof.
 */
#include "suite/backup/vault_proof.h"

#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

std::string VaultProof(const std::string& app_slug, const std::string& identity, const std::string& password) {
  return Sha256Hex(std::string(kVaultProofLabel) + app_slug + "|" + LowerAscii(Trim(identity)) + "|" +
                   Trim(password));
}

}  // namespace zc
