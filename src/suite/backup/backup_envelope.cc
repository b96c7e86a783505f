/*
 * Seals an archive into a one-line text envelope and opens it again, in memory or from file to
 * file. Sealing draws a salt and a nonce, derives the keys, encrypts, and computes the mac over
 * the ciphertext for the head. Opening parses the head first, because the keys depend on its salt,
 * then passes the payload through one object that decodes, authenticates and decrypts it piece by
 * piece. Plain bytes exist before the mac is checked, so both ways of opening hold them in a local
 * string or an uncommitted file until the final check succeeds.
 */
#include "suite/backup/backup_envelope.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/base64.h"
#include "suite/backup/backup_crypto.h"
#include "suite/backup/base64_stream.h"
#include "suite/backup/file_chunks.h"
#include "suite/backup/private_file.h"

namespace zc {

namespace {

// 8 + 32 + 1 + 32 + 1 + 64 + 1 = 139 characters. This must equal the length of what Head returns:
// SealBackupFile reserves this much, and a longer head would overwrite the start of the payload.
constexpr size_t kHeadSize = kEnvelopeMagic.size() + 32 + 1 + 32 + 1 + 64 + 1;

// The cast matters where char is signed: without it bytes from 128 up would be negative and count
// as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

std::string Head(std::string_view salt, std::string_view nonce, std::string_view mac) {
  return std::string(kEnvelopeMagic) + HexEncode(salt) + "|" + HexEncode(nonce) + "|" +
         std::string(mac) + "|";
}

// The head of an envelope (its text from the magic on), checked as far as it goes without keys.
struct EnvelopeHead {
  // Salt and nonce are held decoded, 16 bytes each, while the mac stays the file's text. All are
  // copies, so the head outlives the buffer it was parsed from.
  std::string salt;
  std::string nonce;
  std::string mac;
  size_t payload_offset = 0;
};

// A missing bar means the text was cut short; a field of the wrong length or with a bad digit
// means damage. On false, `head` may be partly filled and must not be used.
bool ParseHead(std::string_view text, EnvelopeHead* head, std::string* error) {
  if (text.substr(0, kEnvelopeMagic.size()) != kEnvelopeMagic) {
    *error = kNotABackupMessage;
    return false;
  }
  size_t bars[3];
  size_t from = kEnvelopeMagic.size();
  // In a well-formed head the bars are at offsets 40, 73 and 138, and the payload starts at 139.
  for (size_t& bar : bars) {
    bar = text.find('|', from);
    if (bar == std::string_view::npos) {
      *error = kIncompleteBackupMessage;
      return false;
    }
    from = bar + 1;
  }
  const std::string_view salt = text.substr(kEnvelopeMagic.size(), bars[0] - kEnvelopeMagic.size());
  const std::string_view nonce = text.substr(bars[0] + 1, bars[1] - bars[0] - 1);
  head->mac = text.substr(bars[1] + 1, bars[2] - bars[1] - 1);
  head->payload_offset = bars[2] + 1;
  // The length is tested separately because HexDecode takes any even number of digits. Keystream
  // copies exactly 16 nonce bytes, so a shorter nonce must not get through.
  std::optional<std::string> salt_bytes = salt.size() == 32 ? HexDecode(salt) : std::nullopt;
  std::optional<std::string> nonce_bytes = nonce.size() == 32 ? HexDecode(nonce) : std::nullopt;
  if (!salt_bytes || !nonce_bytes || head->mac.size() != 64) {
    *error = kDamagedBackupMessage;
    return false;
  }
  head->salt = std::move(*salt_bytes);
  head->nonce = std::move(*nonce_bytes);
  return true;
}

// Decodes, authenticates and decrypts the payload as it arrives; the plain bytes go to `sink`
// before the mac is known, so the caller keeps them apart until Finish says they are genuine.
class PayloadOpener {
 public:
  PayloadOpener(const EnvelopeHead& head, const BackupKeys& keys)
      : mac_(keys.authentication, head.salt, head.nonce), keystream_(keys.encryption, head.nonce) {}

  bool Add(std::string_view payload, const std::function<void(std::string_view)>& sink) {
    buffer_.clear();
    if (!base64_.Add(payload, &buffer_)) return false;
    // The mac covers the ciphertext, and Apply decrypts in place, so the mac has to be fed first.
    mac_.Add(buffer_);
    keystream_.Apply(buffer_.data(), buffer_.size());
    sink(buffer_);
    return true;
  }

  // The first failing check's message, or empty when the payload is whole and genuine.
  std::string Finish(std::string_view expected_mac) {
    // Checked before the mac so that a badly ended payload is reported as damage and not as a
    // possible wrong password.
    if (!base64_.Finish()) return std::string(kDamagedBackupMessage);
    // A wrong password yields another authentication key and an altered payload another mac. Both
    // end in the same mismatch, which is why the message names both causes.
    if (!SameHexDigest(mac_.FinishHex(), expected_mac)) return std::string(kWrongPasswordMessage);
    return {};
  }

 private:
  Base64Stream base64_;
  EnvelopeMacStream mac_;
  Keystream keystream_;
  std::string buffer_;
};

// The file's chunks; raises when it cannot be opened or read.
class SourceChunks {
 public:
  explicit SourceChunks(const std::string& path) : path_(path), chunks_(path) {
    if (!chunks_.ok()) Fail();
  }
  // The view points into `chunk` and is invalid after the next read into it. Callers take an empty
  // view as the end of the file.
  std::string_view Next(std::string* chunk) {
    if (!chunks_.Read(chunk)) Fail();
    return *chunk;
  }

 private:
  // Reads errno, so it must be called directly after the failing operation.
  [[noreturn]] void Fail() {
    throw std::runtime_error("Cannot read " + path_ + ": " + std::strerror(errno));
  }

  std::string path_;
  FileChunks chunks_;
};

}  // namespace

std::string SealBackup(std::string_view archive, std::string_view password) {
  const std::string salt = RandomBytes(kBackupSaltSize);
  const std::string nonce = RandomBytes(kBackupNonceSize);
  const BackupKeys keys = DeriveBackupKeys(password, salt);
  const std::string ciphertext = KeystreamXor(keys.encryption, nonce, archive);
  // For a 10-byte archive the payload is 16 base64 characters and the envelope 139 + 16 = 155.
  return Head(salt, nonce, EnvelopeMac(keys.authentication, salt, nonce, ciphertext)) +
         Base64Encode(ciphertext);
}

bool OpenBackup(std::string_view envelope, std::string_view password, std::string* archive,
                std::string* error) {
  while (!envelope.empty() && IsBlank(envelope.front())) envelope.remove_prefix(1);
  EnvelopeHead head;
  if (!ParseHead(envelope, &head, error)) return false;
  PayloadOpener opener(head, DeriveBackupKeys(password, head.salt));
  std::string plain;
  if (!opener.Add(envelope.substr(head.payload_offset),
                  [&plain](std::string_view bytes) { plain.append(bytes); })) {
    *error = kDamagedBackupMessage;
    return false;
  }
  *error = opener.Finish(head.mac);
  if (!error->empty()) return false;
  *archive = std::move(plain);
  return true;
}

void SealBackupFile(const std::string& archive_path, std::string_view password,
                    const std::string& backup_path) {
  const std::string salt = RandomBytes(kBackupSaltSize);
  const std::string nonce = RandomBytes(kBackupNonceSize);
  const BackupKeys keys = DeriveBackupKeys(password, salt);
  Keystream keystream(keys.encryption, nonce);
  EnvelopeMacStream mac(keys.authentication, salt, nonce);

  SourceChunks source(archive_path);
  PrivateFile out(backup_path);
  out.Write(std::string(kHeadSize, ' '));  // the head's place, filled in once the mac is known
  std::string chunk;
  while (!source.Next(&chunk).empty()) {
    // Encrypts in place, so the two lines below work on ciphertext.
    keystream.Apply(chunk.data(), chunk.size());
    mac.Add(chunk);
    // The pieces join into one base64 text only while each chunk but the last is a multiple of 3
    // bytes long; otherwise "=" padding would land in the middle.
    out.Write(Base64Encode(chunk));
  }
  out.WriteAt(0, Head(salt, nonce, mac.FinishHex()));
  out.Commit();
}

bool OpenBackupFile(const std::string& backup_path, std::string_view password,
                    const std::string& archive_path, std::string* error) {
  SourceChunks source(backup_path);
  std::string chunk;
  // ParseHead sees this first chunk alone, so leading blanks and the whole head have to fit in it.
  std::string_view text = source.Next(&chunk);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  EnvelopeHead head;
  if (!ParseHead(text, &head, error)) return false;
  PayloadOpener opener(head, DeriveBackupKeys(password, head.salt));
  PrivateFile out(archive_path);
  const auto sink = [&out](std::string_view bytes) { out.Write(bytes); };
  // The first pass takes what follows the head, later passes whole chunks. The loop tests `text`
  // and not `payload`, because a first chunk that ends exactly with the head leaves an empty
  // payload while more may follow.
  for (std::string_view payload = text.substr(head.payload_offset); !text.empty();
       payload = text = source.Next(&chunk)) {
    if (!opener.Add(payload, sink)) {
      *error = kDamagedBackupMessage;
      return false;
    }
  }
  *error = opener.Finish(head.mac);
  if (!error->empty()) return false;
  out.Commit();
  return true;
}

}  // namespace zc
