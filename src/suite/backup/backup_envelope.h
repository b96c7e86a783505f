// The ".qrvbkp" backup file: an archive sealed under the backup password. Sealing and opening
// work on text in memory or stream from file to file in fixed chunks, so memory stays flat
// whatever the archive's size. Stateless; safe from any thread.
//
// envelope   := magic salt "|" nonce "|" mac "|" payload       (one line of ASCII)
// magic      := "QRVBKP1|"
// salt       := 32 lower-case hex digits (16 random bytes)
// nonce      := 32 lower-case hex digits (16 random bytes)
// mac        := 64 lower-case hex digits: HMAC-SHA-256 under the authentication key of
//               magic | salt bytes | nonce bytes | ciphertext
// payload    := base64 (standard alphabet, "=" padding, no line breaks) of the ciphertext
// ciphertext := the archive bytes XOR the keystream (encryption key, nonce); same length
// The keys come from the password and the salt (DeriveBackupKeys).
#pragma once

#include <string>
#include <string_view>

namespace zc {

// The four answers of an envelope that cannot be opened; the first failing check decides.
inline constexpr std::string_view kNotABackupMessage =
    "This file is not a valid Quorvi backup copy.";
inline constexpr std::string_view kIncompleteBackupMessage = "This backup file appears incomplete.";
inline constexpr std::string_view kDamagedBackupMessage =
    "This backup file appears damaged or incomplete.";
inline constexpr std::string_view kWrongPasswordMessage =
    "Incorrect backup password or damaged backup file.";

// The envelope of `archive` under a fresh salt and nonce.
std::string SealBackup(std::string_view archive, std::string_view password);

// The archive inside `envelope` (blanks around it are ignored), or false with one of the four
// messages in `error`; never a partial archive.
bool OpenBackup(std::string_view envelope, std::string_view password, std::string* archive,
                std::string* error);

// SealBackup from the file `archive_path` to the file `backup_path` (mode 0600, replaced
// atomically). The payload is written first and the envelope's head, which carries the mac,
// last in the space left for it. Raises std::runtime_error on a file error, leaving no file.
void SealBackupFile(const std::string& archive_path, std::string_view password,
                    const std::string& backup_path);

// OpenBackup from the file `backup_path` to the file `archive_path` (mode 0600). The archive is
// decrypted into a temporary file that replaces `archive_path` only once the mac matched.
// Raises std::runtime_error on a file error (an unreadable backup included).
bool OpenBackupFile(const std::string& backup_path, std::string_view password,
                    const std::string& archive_path, std::string* error);

}  // namespace zc
