// Sealed credentials: AES-256-GCM under a per-user key file that is made once, privately, and
// never replaced; anything that cannot be opened reads as nothing.
#include "suite/core/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace zc {
namespace {

// A file that cannot be opened reads as an empty string, because the iterators then find nothing.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Zero stands for a missing file, which is how the tests see that no key was made.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SecretBox, SealsWithAFreshNonceAndAPrivateKeyMadeOnFirstUse) {
  testing::TempDir dir;
  const std::string key_path = dir.path() + "config/zarvo-coop/secrets.key";
  SecretBox box(key_path);
  // Text without the sealed prefix comes back unchanged, while a prefixed value that cannot be
  // opened gives nullopt.
  EXPECT_EQ(box.Open("plain as found"), "plain as found");
  EXPECT_EQ(box.Open("enc:v1:AAAA"), std::nullopt);
  EXPECT_EQ(ModeOf(key_path), 0u) << "opening never makes a key";

  const std::string a = box.Seal("sk_live_0123456789");
  const std::string b = box.Seal("sk_live_0123456789");
  EXPECT_TRUE(IsSealed(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("0123456789"), std::string::npos);
  EXPECT_EQ(box.Open(a), "sk_live_0123456789");
  // A new SecretBox shares nothing with the first but the path, so the key must come from the
  // file.
  EXPECT_EQ(SecretBox(key_path).Open(b), "sk_live_0123456789") << "the key outlives the process";
  // Empty text stays empty and gets no prefix.
  EXPECT_EQ(box.Seal(""), "");
  EXPECT_EQ(ModeOf(key_path), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "config/zarvo-coop"), 0700u);
  EXPECT_EQ(FileBytes(key_path).size(), 32u);
}

TEST(SecretBox, AnotherKeyOrADamagedValueOpensToNothing) {
  testing::TempDir dir;
  SecretBox mine(dir.path() + "mine.key");
  SecretBox theirs(dir.path() + "theirs.key");
  std::string sealed = mine.Seal("token-abc");
  EXPECT_EQ(theirs.Open(sealed), std::nullopt);

  // Choosing 'B' when the letter is already 'A' guarantees a real change. Both are base64 letters,
  // so the damage does not show in the alphabet.
  sealed[sealed.size() / 2] = sealed[sealed.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(mine.Open(sealed), std::nullopt);
  EXPECT_EQ(mine.Open("enc:v1:not base64!"), std::nullopt);
  EXPECT_EQ(mine.Open(std::string(kSealedPrefix)), std::nullopt);
}

TEST(SecretBox, AKeyFileOfTheWrongSizeIsNeverReplaced) {
  testing::TempDir dir;
  const std::string key_path = dir.path() + "short.key";
  std::ofstream(key_path) << "too short";
  SecretBox box(key_path);
  // Throwing is the only way out: a fresh key would make everything sealed under the old one
  // unreadable.
  EXPECT_THROW(box.Seal("x"), std::runtime_error);
  EXPECT_EQ(FileBytes(key_path), "too short");
}

}  // namespace
}  // namespace zc
