#include "suite/backup/cloud_vault_routes.h"

#include <cctype>
#include <string>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/backup/archive_restore.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/remote_cloud.h"
#include "suite/core/json_store.h"

namespace zc {

namespace {

// The vault named by the request, the configured e-mail and password filling in blanks.
struct Vault {
  std::string email;
  std::string password;
};

Vault RequestedVault(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  Vault vault{LowerAscii(Trim(TextMember(body, "cloudEmail"))), Trim(TextMember(body, "passphrase"))};
  if (vault.email.empty() || vault.password.empty()) {
    MutexLock lock(suite.Lock());
    const BackupConfig config = LoadBackupConfig(suite);
    if (vault.email.empty()) vault.email = LowerAscii(Trim(config.cloud_email));
    if (vault.password.empty()) vault.password = Trim(config.passphrase);
  }
  return vault;
}

std::string BackupId(ApiRequest& request) { return Trim(TextMember(request.JsonBodyOrEmpty(), "backupId")); }

// The vendor's status and body, unchanged.
ApiReply PassedThrough(const HttpResult& result) {
  ApiReply reply;
  reply.status = result.status;
  reply.body = result.body;
  return reply;
}

// `text` percent-encoded as one path segment: every byte but A-Z a-z 0-9 - _ ~ as %XX (the dot
// too, so that an id of "." or ".." can never be read as a step up the path).
std::string PathSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The restore of a vault copy from the vendor's download reply ({"backup_base64":...}), which
// arrives whole in memory, within the outbound reply cap.
ApiReply RestoreFromVaultReply(TQuorviManager& suite, const std::string& reply_body, const std::string& password) {
  StoreJson reply = StoreJson::parse(reply_body, nullptr, false);
  if (!reply.is_object()) return ErrorReply(502, "Could not read Remote Cloud backup.");
  if (Trim(StoreString(reply, "backup_base64", "")).empty())
    return ErrorReply(404, "Remote Cloud backup copy was empty.");
  StoreJson restore = StoreJson::object();
  restore["dataBase64"] = std::move(reply["backup_base64"]);
  restore["passphrase"] = password;
  return RestoreArchive(suite, restore);
}

}  // namespace

ApiReply PostCloudBackupStatus(TQuorviManager& suite, ApiRequest& request) {
  const Vault vault = RequestedVault(suite, request);
  const HttpResult result = CloudVaultRequest(suite, "/cloud-backup/status", vault.email, vault.password);
  if (!result.completed)
    return ErrorReply(503, "Could not connect to Remote Cloud right now. Check your internet connection.");
  return PassedThrough(result);
}

ApiReply PostCloudBackupRestore(TQuorviManager& suite, ApiRequest& request) {
  const std::string backup_id = BackupId(request);
  if (backup_id.empty()) return ErrorReply(422, "Select a Remote Cloud backup to restore.");
  const Vault vault = RequestedVault(suite, request);
  if (!PassphraseUsable(vault.password))
    return ErrorReply(422, "Enter your Backup Password (at least 4 characters) to unlock and restore this cloud backup.");
  const HttpResult result = CloudVaultRequest(suite, "/cloud-backup/download/" + PathSegment(backup_id), vault.email,
                                              vault.password, StoreJson{{"as_json", true}});
  if (!result.completed)
    return ErrorReply(503, "Could not download backup from Remote Cloud. Check your internet connection.");
  if (result.status < 200 || result.status > 299) return PassedThrough(result);
  return RestoreFromVaultReply(suite, result.body, vault.password);
}

ApiReply PostCloudBackupDelete(TQuorviManager& suite, ApiRequest& request) {
  const std::string backup_id = BackupId(request);
  if (backup_id.empty()) return ErrorReply(422, "Missing backup ID.");
  const Vault vault = RequestedVault(suite, request);
  const HttpResult result =
      CloudVaultRequest(suite, "/cloud-backup/delete/" + PathSegment(backup_id), vault.email, vault.password);
  if (!result.completed) return ErrorReply(503, "Could not connect to Remote Cloud right now.");
  return PassedThrough(result);
}

}  // namespace zc
