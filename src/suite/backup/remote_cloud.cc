/*
 * Builds the JSON bodies for the vendor's backup endpoints and posts them. Both calls start from
 * the same vault members, so an upload and a later list or fetch name the same vault when e-mail
 * and password match. The upload streams the archive as base64 inside its JSON, while the other
 * calls send a body built whole in memory.
 */
#include "suite/backup/remote_cloud.h"

#include "platform/text.h"
#include "suite/backup/backup_config.h"
#include "suite/backup/device_name.h"
#include "suite/backup/vault_proof.h"
#include "suite/core/suite_identity.h"

namespace zc {

namespace {

constexpr const char* kJson = "application/json";

// Names and e-mails are sent as given; a byte that is not UTF-8 becomes U+FFFD.
std::string JsonText(const StoreJson& value) {
  return value.dump(-1, ' ', false, StoreJson::error_handler_t::replace);
}

std::string VaultUrl(TQuorviManager& suite, const std::string& path_suffix) {
  return std::string(kDefaultVendorBase) + "/api/suite/" + suite.AppSlug() + path_suffix;
}

// {"email","machine_id","vault_proof"}: the members that name the vault, first in every call.
StoreJson VaultMembers(TQuorviManager& suite, const std::string& cloud_email, const std::string& password) {
  const std::string email = LowerAscii(Trim(cloud_email));
  StoreJson body = StoreJson::object();
  body["email"] = email;
  body["machine_id"] = suite.MachineId();
  // The proof hashes the same normalized e-mail that is sent, or the machine id when it is blank;
  // an unusable password leaves the member out rather than sending an empty one.
  if (PassphraseUsable(Trim(password)))
    body["vault_proof"] = VaultProof(suite.AppSlug(), email.empty() ? suite.MachineId() : email, password);
  return body;
}

}  // namespace

CloudUpload UploadRemoteCloud(TQuorviManager& suite, const std::string& file_name, const std::string& cloud_email,
                              const std::string& password, const std::string& archive_path) {
  StoreJson members = VaultMembers(suite, cloud_email, password);
  members["filename"] = file_name;
  members["device_name"] = DeviceName();
  members["app_version"] = kSuiteVersion;
  members["backup_base64"] = "";
  std::string prefix = JsonText(members);
  // Works only while "backup_base64" is the last member and empty: the text ends in :""} and
  // losing two characters leaves :" so the base64 follows directly and the suffix "} closes string
  // and object.
  prefix.resize(prefix.size() - 2);  // up to the opening quote of "backup_base64"
  const std::shared_ptr<BodySource> body = Base64FileSource(std::move(prefix), archive_path, "\"}");
  if (!body) return {false, kCloudUnreachable};

  const HttpResult result =
      suite.Http().StreamRequest("POST", VaultUrl(suite, "/cloud-backup/upload"), *body, kJson, kJson);
  if (!result.completed) return {false, kCloudUnreachable};
  // Parsing without exceptions turns a non-JSON reply, such as a proxy's HTML page, into a
  // non-object, so `ok` stays false.
  const StoreJson reply = StoreJson::parse(result.body, nullptr, false);
  const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"] == true;
  if (result.status >= 200 && result.status < 300 && ok) return {true, ""};
  const std::string error = Trim(StoreString(reply, "error", ""));
  if (!error.empty()) return {false, error};
  return {false, "Remote Cloud upload did not complete (code " + std::to_string(result.status) + ")."};
}

HttpResult CloudVaultRequest(TQuorviManager& suite, const std::string& path_suffix, const std::string& cloud_email,
                             const std::string& password, const StoreJson& extra, int reply_fd) {
  StoreJson body = VaultMembers(suite, cloud_email, password);
  // A member of `extra` named like a vault member replaces its value.
  for (const auto& [key, value] : extra.items()) body[key] = value;
  const std::string url = VaultUrl(suite, path_suffix);
  return reply_fd < 0 ? suite.Http().HttpRequest("POST", url, JsonText(body), kJson, kJson)
                      : suite.Http().HttpRequestToFile("POST", url, JsonText(body), kJson, kJson, reply_fd);
}

}  // namespace zc
