#include "suite/backup/vault_proof.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(VaultProofTest, MatchesTheKnownDigestWhateverTheIdentitysCaseAndBlanks) {
  // sha256("ZARVOCOOP-VAULT-V1|zarvo-coop|amina@coop.example|maziwa-2026"), from python3 hashlib.
  const std::string expected = "6e0521cbe47038e305741defd0bef247e36d661e15c53f4bc3539b619fe0c270";
  EXPECT_EQ(VaultProof("zarvo-coop", "amina@coop.example", "maziwa-2026"), expected);
  EXPECT_EQ(VaultProof("zarvo-coop", " Amina@COOP.example\t", "  maziwa-2026 "), expected);
  // The password keeps its case; another password or another vault gives another proof.
  EXPECT_NE(VaultProof("zarvo-coop", "amina@coop.example", "Maziwa-2026"), expected);
  EXPECT_NE(VaultProof("zarvo-coop", "baraka@coop.example", "maziwa-2026"), expected);
}

}  // namespace
}  // namespace zc
