/*
 * Checks the sealed backup envelope, a line of magic, salt, nonce, mac and base64 payload
 * separated by bars. The text forms are tested first: the layout is taken apart with the crypto
 * primitives, then round trips and altered envelopes follow. The file forms are then checked
 * against the text forms in both directions, along with what they leave on disk when they fail.
 * Damage that breaks the format, a mac that does not match and a foreign file each have their own
 * message.
 */
#include "suite/backup/backup_envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "platform/base64.h"
#include "platform/files.h"
#include "suite/backup/backup_crypto.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

constexpr std::string_view kArchive = R"({"magic":"QUORVI_BACKUP_ARCHIVE_V1","files":[]})";
constexpr std::string_view kPassword = "s3cret pass";

// Folds success and failure into one string, so a test can compare either. A failure always starts
// with "error: ", which keeps it apart from an empty archive.
std::string Open(const std::string& envelope, std::string_view password = kPassword) {
  std::string archive, error;
  return OpenBackup(envelope, password, &archive, &error) ? archive : "error: " + error;
}

// A hexadecimal or base64 character replaced by another of the same alphabet.
std::string Flip(std::string text, size_t at) {
  // Always changes the character: an 'a' becomes 'b', anything else becomes 'a'. Both letters are
  // valid in hexadecimal and in base64, so the format stays intact and only the content is wrong.
  text[at] = text[at] == 'a' ? 'b' : 'a';
  return text;
}

// The envelope decoded field by field with the primitives, so the layout is pinned and not only
// its round trip.
TEST(BackupEnvelope, LayoutDecodesWithThePrimitives) {
  const std::string envelope = SealBackup(kArchive, kPassword);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      envelope, m,
      std::regex(R"(QRVBKP1\|([0-9a-f]{32})\|([0-9a-f]{32})\|([0-9a-f]{64})\|([A-Za-z0-9+/]+=*))")))
      << envelope;
  // The pattern has already guaranteed an even count of hexadecimal digits, so the result can be
  // dereferenced unchecked. The 32 digits give 16 bytes.
  const std::string salt = *HexDecode(m[1].str());
  const std::string nonce = *HexDecode(m[2].str());
  const std::string ciphertext = *Base64Decode(m[4].str());
  const BackupKeys keys = DeriveBackupKeys(kPassword, salt);
  // A keystream needs no padding, so the ciphertext is as long as the archive.
  EXPECT_EQ(ciphertext.size(), kArchive.size());
  // The mac covers the ciphertext with salt and nonce, not the plain archive, and uses the second
  // derived key.
  EXPECT_EQ(EnvelopeMac(keys.authentication, salt, nonce, ciphertext), m[3].str());
  EXPECT_EQ(KeystreamXor(keys.encryption, nonce, ciphertext), kArchive);
}

TEST(BackupEnvelope, RoundTripAndFreshSaltEachTime) {
  const std::string first = SealBackup(kArchive, kPassword);
  const std::string second = SealBackup(kArchive, kPassword);
  EXPECT_EQ(Open(first), kArchive);
  // Blanks and line ends around the envelope are ignored, as when a file was edited or sent as
  // text.
  EXPECT_EQ(Open(" \r\n" + first + "\r\n "), kArchive);
  // Salt, nonce, mac and payload all differ.
  for (size_t field = 0, at = 8; field < 4; ++field) {
    // Starts at 8, just past "QRVBKP1|". The first three fields end at a bar and the payload at
    // the end of the text.
    const size_t end = field < 3 ? first.find('|', at) : first.size();
    EXPECT_NE(first.substr(at, end - at), second.substr(at, end - at)) << "field " << field;
    at = end + 1;
  }
  // The empty result here is an opened empty archive, since a failure would read "error: ".
  EXPECT_EQ(Open(SealBackup("", ""), ""), "");  // an empty password still derives keys
}

TEST(BackupEnvelope, RefusesTamperedAndForeignFiles) {
  const std::string sealed = SealBackup(kArchive, kPassword);
  // Offsets of the fields: 8 for the magic and its bar, then 32 digits and a bar twice, giving 41
  // and 74, then 64 digits and a bar, giving 139 for the payload.
  const size_t nonce_at = 8 + 33, mac_at = nonce_at + 33, payload_at = mac_at + 65;
  const std::string wrong = "error: " + std::string(kWrongPasswordMessage);
  const std::string damaged = "error: " + std::string(kDamagedBackupMessage);
  const std::string incomplete = "error: " + std::string(kIncompleteBackupMessage);
  const std::string foreign = "error: " + std::string(kNotABackupMessage);
  // A change that still parses is caught by the mac and reads as a wrong password, because the two
  // cannot be told apart. The archive is 47 bytes, so its base64 is 64 characters: cutting four
  // leaves whole quads and fails the mac, cutting one leaves 63 and fails the decoding. Too few
  // fields count as incomplete, and a missing magic as a foreign file.
  struct Case {
    const char* what;
    std::string envelope;
    std::string expected;
  } cases[] = {
      {"salt changed", Flip(sealed, 10), wrong},
      {"nonce changed", Flip(sealed, nonce_at + 3), wrong},
      {"mac changed", Flip(sealed, mac_at + 63), wrong},
      {"payload changed", Flip(sealed, payload_at + 5), wrong},
      {"payload cut by a quad", sealed.substr(0, sealed.size() - 4), wrong},
      {"payload cut mid-quad", sealed.substr(0, sealed.size() - 1), damaged},
      {"payload foreign character", sealed.substr(0, payload_at) + "!" + sealed.substr(payload_at),
       damaged},
      {"mac one digit short", sealed.substr(0, mac_at) + sealed.substr(mac_at + 1), damaged},
      {"salt one digit short", sealed.substr(0, 9) + sealed.substr(10), damaged},
      {"salt not hexadecimal", sealed.substr(0, 8) + "zz" + sealed.substr(10), damaged},
      {"magic only", "QRVBKP1|", incomplete},
      {"two fields", sealed.substr(0, mac_at), incomplete},
      {"another program's file", "PK\x03\x04 not ours", foreign},
      {"empty", "", foreign},
  };
  for (const Case& c : cases) EXPECT_EQ(Open(c.envelope), c.expected) << c.what;
  // One letter in the other case is already another password.
  EXPECT_EQ(Open(sealed, "s3cret pasS"), wrong);

  // The file accepts upper-case hexadecimal in the mac.
  std::string upper = sealed;
  for (size_t i = mac_at; i < mac_at + 64; ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  EXPECT_EQ(Open(upper), kArchive);
}

class BackupEnvelopeFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.path() + name; }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
};

// Several chunks of the streaming path, with a length that is not a multiple of 3.
TEST_F(BackupEnvelopeFiles, StreamedSealAndOpenMatchTheTextForms) {
  std::string archive(7 * 1024 * 1024 + 1, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two chunk size, so a
  // repeated or swapped chunk would change the content.
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 131 % 251);
  WriteWholeFile(Path("archive.json"), archive);

  SealBackupFile(Path("archive.json"), kPassword, Path("b.qrvbkp"));
  const std::string sealed = ReadWholeFile(Path("b.qrvbkp"));
  // Sealed by the file form and opened by the text form; the block further down goes the other
  // way, with line ends around the envelope.
  EXPECT_EQ(Open(sealed), archive);
  struct stat st{};
  ASSERT_EQ(::stat(Path("b.qrvbkp").c_str(), &st), 0);
  // Only the owner may read or write the sealed file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WriteWholeFile(Path("c.qrvbkp"), "\n" + SealBackup(archive, kPassword) + "\r\n");
  std::string error;
  ASSERT_TRUE(OpenBackupFile(Path("c.qrvbkp"), kPassword, Path("opened.json"), &error)) << error;
  EXPECT_EQ(ReadWholeFile(Path("opened.json")), archive);
  // The exact list also shows that no temporary file remains.
  EXPECT_EQ(Files(), (std::vector<std::string>{"archive.json", "b.qrvbkp", "c.qrvbkp",
                                               "opened.json"}));
}

TEST_F(BackupEnvelopeFiles, FailedOpenLeavesNoArchive) {
  std::string sealed = SealBackup(std::string(5000, 'x'), kPassword);
  // Swaps one base64 letter well before the end, so the payload still decodes and it is the mac
  // that fails.
  sealed[sealed.size() - 100] = sealed[sealed.size() - 100] == 'A' ? 'B' : 'A';
  WriteWholeFile(Path("b.qrvbkp"), sealed);
  WriteWholeFile(Path("short.qrvbkp"), "QRVBKP1|");
  std::string error;
  EXPECT_FALSE(OpenBackupFile(Path("b.qrvbkp"), kPassword, Path("out.json"), &error));
  EXPECT_EQ(error, kWrongPasswordMessage);
  EXPECT_FALSE(OpenBackupFile(Path("short.qrvbkp"), kPassword, Path("out.json"), &error));
  EXPECT_EQ(error, kIncompleteBackupMessage);
  // Neither out.json nor a partly written file may be left after a refusal.
  EXPECT_EQ(Files(), (std::vector<std::string>{"b.qrvbkp", "short.qrvbkp"}));
  // A file that cannot be read throws; false with a message is kept for files that were read and
  // refused.
  EXPECT_THROW(OpenBackupFile(Path("missing.qrvbkp"), kPassword, Path("out.json"), &error),
               std::runtime_error);
  EXPECT_THROW(SealBackupFile(Path("missing.json"), kPassword, Path("x.qrvbkp")),
               std::runtime_error);
  // The failed seal has not left an x.qrvbkp behind either.
  EXPECT_EQ(Files().size(), 2u);
}

}  // namespace
}  // namespace zc
