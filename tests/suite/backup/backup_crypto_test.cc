/*
 * Pins the backup cryptography to fixed answers: deriving the two keys from password and salt, the
 * keystream, the envelope's mac, and the hexadecimal and random helpers. Inputs are simple
 * counting bytes, so the expected digests can be recomputed elsewhere. The streaming classes are
 * held to the same answers as the one-call functions, which ties both paths to one format.
 */
#include "suite/backup/backup_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace zc {
namespace {

// Counts upwards from first: Sequence(100, 16) gives the bytes 100 to 115.
std::string Sequence(int first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

// The copy does not check lengths, so the text must not be longer than a key; the callers here
// pass 32 bytes.
BackupKey KeyOf(const std::string& bytes) {
  BackupKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Known answers computed with an independent SHA-256/HMAC implementation; they pin the labels,
// the round count and the byte order, which no archive already written may ever see change.
TEST(BackupCrypto, DeriveBackupKeysKnownAnswers) {
  const std::string salt = Sequence(0, 16);
  const BackupKeys keys = DeriveBackupKeys("correct horse", salt);
  EXPECT_EQ(HexEncode(std::string(keys.encryption.begin(), keys.encryption.end())),
            "1ab836fd752040e1a7aa811ffdd304701fe41eae5ce8a3a0692208d0a5e8c00f");
  EXPECT_EQ(HexEncode(std::string(keys.authentication.begin(), keys.authentication.end())),
            "472ae887f90cb3a36dd615a2151057622c571bd39d0def5beda552ee969e9d6b");
  // An empty password is left out of every digest.
  const BackupKeys empty = DeriveBackupKeys("", salt);
  EXPECT_EQ(HexEncode(std::string(empty.encryption.begin(), empty.encryption.end())),
            "85ef1dfb12b1ba8760143399b0f0176dea11ae52a130be9ad4e7c32f42dcd789");
}

TEST(BackupCrypto, KeystreamKnownAnswerAcrossBlocksAndChunks) {
  const BackupKey key = KeyOf(Sequence(0, 32));
  const std::string nonce = Sequence(100, 16);
  const std::string expected =
      "5d3c6fa9c401b3b269ed5742aae25d54d6d735e23de2f34c6a6c5ce0537237ddf12d889c614bd41f586002e26f71"
      "4d526f58c7d781d07f42e1b3e5c9e358e9a63818a3d2bcab";
  // XOR with zero bytes yields the keystream itself, so the answer shows the raw stream.
  EXPECT_EQ(HexEncode(KeystreamXor(key, nonce, std::string(70, '\0'))), expected);
  EXPECT_EQ(KeystreamXor(key, nonce, ""), "");

  // Fed in uneven chunks, the stream continues where the last chunk stopped.
  std::string data(70, '\0');
  Keystream stream(key, nonce);
  // Pieces of 1, 31 and 38 bytes make up the 70. The stream has to remember its position between
  // calls, or the second piece would start again at the first byte.
  stream.Apply(data.data(), 1);
  stream.Apply(data.data() + 1, 31);
  stream.Apply(data.data() + 32, 38);
  EXPECT_EQ(HexEncode(data), expected);

  const std::string plain = "the books of the co-op";
  // The same operation encrypts and decrypts, so applying it twice gives the text back.
  EXPECT_EQ(KeystreamXor(key, nonce, KeystreamXor(key, nonce, plain)), plain);
}

TEST(BackupCrypto, EnvelopeMacKnownAnswerAndChunks) {
  const BackupKey key = KeyOf(Sequence(0, 32));
  const std::string salt = Sequence(0, 16);
  const std::string nonce = Sequence(100, 16);
  const std::string mac = "610e9f6ca1a924e1774511d11cf1b4aaf85336b8560f50f1d7a599d7144f888b";
  EXPECT_EQ(EnvelopeMac(key, salt, nonce, "ciphertext bytes"), mac);
  EnvelopeMacStream stream(key, salt, nonce);
  // The split falls inside a word on purpose: the mac must depend on the bytes and not on how they
  // were cut.
  stream.Add("cipher");
  stream.Add("text bytes");
  EXPECT_EQ(stream.FinishHex(), mac);
}

TEST(BackupCrypto, SameHexDigest) {
  const std::string digest(64, 'a');
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {digest, true},
      {" " + std::string(64, 'A') + "\n", true},  // trimmed and case-folded
      {std::string(63, 'a') + "b", false},        // differs in the last place
      {"b" + std::string(63, 'a'), false},        // and in the first
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameHexDigest(digest, c.other), c.same) << c.other;
  // Two empty digests do not match, so an absent mac can never pass as equal to another absent
  // one.
  EXPECT_FALSE(SameHexDigest("", ""));
}

TEST(BackupCrypto, HexRoundTripAndRefusals) {
  // The explicit length is needed because the literal begins with a zero byte and would otherwise
  // end there.
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(HexDecode("007FfF"), std::string("\x00\x7f\xff", 3));
  // Nothing at all, an odd number of digits and a non-hexadecimal character are each refused, not
  // decoded in part.
  for (const char* bad : {"", "0", "0g", "abc"}) EXPECT_FALSE(HexDecode(bad)) << bad;
}

TEST(BackupCrypto, RandomBytesDoNotRepeat) {
  const std::string a = RandomBytes(16);
  EXPECT_EQ(a.size(), 16u);
  // Two equal draws of 16 random bytes are too unlikely to make this check fail by chance.
  EXPECT_NE(a, RandomBytes(16));
}

}  // namespace
}  // namespace zc
