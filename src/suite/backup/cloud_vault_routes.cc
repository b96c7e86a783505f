#include "suite/backup/cloud_vault_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api/json_text.h"
#include "api/large_json_body.h"
#include "platform/text.h"
#include "suite/backup/archive_restore.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/file_chunks.h"
#include "suite/backup/remote_cloud.h"
#include "suite/core/json_store.h"
#include "suite/messaging/provider_call.h"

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
  std::string out;
  for (const char c : FormEncode(text)) out += c == '.' ? std::string("%2E") : std::string(1, c);
  return out;
}

// A private temporary file for the vendor's reply, deleted with the object.
class ReplyFile {
 public:
  explicit ReplyFile(const std::string& folder) : path_(folder + "/cloud-reply-XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);  // mode 0600
  }
  ~ReplyFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

// The vendor's status and its reply read back from the file, for an answer passed through.
ApiReply PassedThroughFromFile(const HttpResult& result, const std::string& path) {
  constexpr size_t kPassedThroughBytes = 64 * 1024;
  std::ifstream in(path, std::ios::binary);
  std::string body(kPassedThroughBytes, '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  body.resize(static_cast<size_t>(in.gcount()));
  return PassedThrough(HttpResult{true, result.status, std::move(body)});
}

// The restore of a vault copy from the vendor's download reply ({"backup_base64":...}), read from
// its file as it was written: a copy of hundreds of megabytes goes from the reply to a work file
// of its own without being held in memory.
ApiReply RestoreFromVaultReply(TQuorviManager& suite, const std::string& reply_path, const std::string& password) {
  LargeJsonBody reply(suite.BaseDir() + "updates");
  FileChunks in(reply_path);
  std::string chunk;
  bool read = in.ok();
  while (read && (read = in.Read(&chunk)) && !chunk.empty()) read = reply.Add(chunk);
  const StoreJson kept = read && reply.Finish() ? StoreJson::parse(reply.KeptText(), nullptr, false) : StoreJson();
  if (!kept.is_object()) return ErrorReply(502, "Could not read Remote Cloud backup.");
  const auto spilled = reply.SpilledMembers().find("backup_base64");
  StoreJson restore = StoreJson::object();
  restore["passphrase"] = password;
  if (spilled != reply.SpilledMembers().end()) return RestoreArchive(suite, restore, spilled->second);
  if (Trim(StoreString(kept, "backup_base64", "")).empty())
    return ErrorReply(404, "Remote Cloud backup copy was empty.");
  restore["dataBase64"] = kept["backup_base64"];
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
  const ReplyFile reply(suite.BaseDir() + "updates");
  if (reply.fd() < 0) return ErrorReply(500, "Could not make room for the Remote Cloud backup on this computer.");
  const HttpResult result = CloudVaultRequest(suite, "/cloud-backup/download/" + PathSegment(backup_id), vault.email,
                                              vault.password, StoreJson{{"as_json", true}}, reply.fd());
  if (!result.completed)
    return ErrorReply(503, "Could not download backup from Remote Cloud. Check your internet connection.");
  if (result.status < 200 || result.status > 299) return PassedThroughFromFile(result, reply.path());
  return RestoreFromVaultReply(suite, reply.path(), vault.password);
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
