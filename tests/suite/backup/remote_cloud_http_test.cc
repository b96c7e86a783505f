// The Remote Cloud through the running server and the vendor stand-in at the vendor's own
// address: the upload of a run, the vault's list, restore and delete, and their refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "suite/backup/device_name.h"
#include "suite/backup/remote_cloud.h"
#include "suite/backup/vault_proof.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/standin_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;

constexpr const char* kPassword = "maziwa-2026";
constexpr const char* kEmail = "amina@coop.example";

// Reads the file in binary, so archives can be compared byte for byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RemoteCloudHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override points elsewhere: Remote Cloud calls must still reach the built-in address.
    server_.options().env = {
        {"QUORVI_API_BASE", "http://127.0.0.1:9"},
        {"QUORVI_TEST_CONNECT_TO", "api.quorvi.app:443:127.0.0.1:" + std::to_string(vendor_.https_port())},
        {"QUORVI_TEST_CA_FILE", vendor_.ca_file()}};
    // The environment has to be set before this call, as the server process receives it when it
    // starts. Its port is read only afterwards.
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    api_ = std::make_unique<ApiClient>(server_.port());
  }
  // Runs a backup with upload. The e-mail is sent with capitals and outer spaces on purpose: the
  // vault must be keyed by the tidied form, kEmail.
  ApiResult RunNow() {
    return api_->Post("/api/quorvi/backup/run-now",
                      json{{"passphrase", kPassword}, {"cloudEmail", " Amina@Coop.Example "}, {"uploadToCloud", true}});
  }
  ApiResult Cloud(const std::string& action, const json& body) {
    return api_->Post("/api/quorvi/backup/cloud/" + action, body);
  }
  // An empty body makes the server fall back on the e-mail and password it has configured.
  json CloudCopies(const json& body = json::object()) { return Cloud("status", body).json["backups"]; }

  testing::VendorStandinProcess vendor_{{"api.quorvi.app"}};
  testing::ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(RemoteCloudHttpTest, ARunUploadsTheArchiveToTheVaultButNeverThePassword) {
  const ApiResult run = RunNow();
  ASSERT_EQ(run.status, 200) << run.body;
  const std::string file = run.json["fileName"];
  EXPECT_EQ(run.json["cloudSaved"], true);
  EXPECT_EQ(run.json["status"], "ok");
  EXPECT_EQ(run.json["message"], "Backup saved safely to Device & Remote Cloud (" + file + ").");
  // The time of the last cloud copy is filled in only once an upload has succeeded.
  EXPECT_NE(api_->Get("/api/quorvi/backup/status").json["config"]["lastCloudBackupAt"], "");

  const json requests = vendor_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& sent = requests[0];
  EXPECT_EQ(sent["path"], "/api/suite/zarvo-coop/cloud-backup/upload");
  // The connection goes to a local port, but the request must still name the vendor's own host.
  EXPECT_EQ(sent["headers"][0], json::array({"Host", "api.quorvi.app"}));
  // Searches the whole recorded request, headers and body, for the plain password.
  EXPECT_EQ(sent.dump().find(kPassword), std::string::npos);
  const json body = json::parse(sent["body"].get<std::string>());
  // The ordered JSON type keeps members as they were sent, so this comparison fixes their order as
  // well as their names. An added or missing member fails it too.
  std::vector<std::string> members;
  for (const auto& item : body.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"email", "machine_id", "vault_proof", "filename", "device_name",
                                               "app_version", "backup_base64"}));
  EXPECT_EQ(body["email"], kEmail);
  EXPECT_EQ(body["machine_id"], api_->Get("/api/quorvi/info").json["machineId"]);
  // The vendor gets a proof worked out from the suite, the tidied e-mail and the password instead
  // of the password itself.
  EXPECT_EQ(body["vault_proof"], VaultProof("zarvo-coop", kEmail, kPassword));
  EXPECT_EQ(body["filename"], file);
  EXPECT_EQ(body["device_name"], DeviceName());
  EXPECT_EQ(body["app_version"], "1.2.0");
  const std::optional<std::string> archive = Base64Decode(body["backup_base64"].get<std::string>());
  ASSERT_TRUE(archive);
  // The uploaded bytes must equal the archive saved on this device, so either copy can be
  // restored.
  EXPECT_EQ(*archive, ReadAll(run.json["localPath"]));
}

TEST_F(RemoteCloudHttpTest, AnUnreachableVendorLeavesTheBackupOnThisDeviceWithANote) {
  // Here the vendor still answers, but with a refusal, and its text ends up in the note. After
  // Stop below nothing answers at all, and the error is the server's own.
  vendor_.SetMode({{"down", true}});
  ApiResult run = RunNow();
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.json["status"], "warning");
  EXPECT_EQ(run.json["cloudSaved"], false);
  EXPECT_EQ(run.json["message"], "Backup saved safely on this device (" + run.json["fileName"].get<std::string>() +
                                     "). Remote Cloud note: Service unavailable.");

  vendor_.Stop();
  run = RunNow();
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.json["status"], "warning");
  EXPECT_EQ(run.json["cloudError"], kCloudUnreachable);
  const json config = api_->Get("/api/quorvi/backup/status").json["config"];
  // Neither run reached the vault, so no cloud backup time may be shown, although both runs saved
  // a local archive and answered 200.
  EXPECT_EQ(config["lastCloudBackupAt"], "");
  EXPECT_EQ(config["lastBackupStatus"], "warning");
}

TEST_F(RemoteCloudHttpTest, VaultCopiesAreListedRestoredAndDeletedOnlyForTheirOwner) {
  ASSERT_EQ(api_->Post("/api/farmer", json{{"farmerNo", "F0101"}, {"fullName", "Amina Njeri"}}).status, 200);
  // Kept as the state to return to: one farmer, as it stood when the backup was made.
  const json farmers = api_->Get("/api/state").json["farmers"];
  // A store of 2 MB: the copy comes back too large to hold in memory on the way to the restore.
  const std::string pad = "\"" + std::string(2 << 20, 'p') + "\"";
  // Placed in the data folder so that the backup takes it in. 2 << 20 is 2097152 bytes, and the
  // quotes around them make the file a valid JSON string.
  const std::string pad_path = server_.dir() + "data/quorvi_pad.json";
  std::ofstream(pad_path, std::ios::binary) << pad;
  ASSERT_EQ(RunNow().json["cloudSaved"], true);
  ASSERT_EQ(api_->Post("/api/farmer", json{{"farmerNo", "F0102"}, {"fullName", "Baraka Otieno"}}).status, 200);
  // Removing the file and adding a second farmer makes the present state differ from the backup in
  // two ways, so a restore that did nothing would be noticed.
  std::filesystem::remove(pad_path);
  ASSERT_NE(api_->Get("/api/state").json["farmers"], farmers);

  const json copies = CloudCopies();  // the configured e-mail and password
  ASSERT_EQ(copies.size(), 1u);
  const std::string id = copies[0]["id"];
  // Another e-mail or another password leads to a different vault. The answer is an empty list,
  // which doesn't reveal that copies exist elsewhere.
  EXPECT_TRUE(CloudCopies({{"cloudEmail", "baraka@coop.example"}}).empty());
  EXPECT_TRUE(CloudCopies({{"passphrase", "another-password"}}).empty());

  // No password is given here, so the configured one opens the copy. The spaces around the id must
  // be trimmed.
  const ApiResult restored = Cloud("restore", {{"backupId", " " + id + " "}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(api_->Get("/api/state").json["farmers"], farmers);
  // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing two strings of 2 MB.
  EXPECT_TRUE(ReadAll(pad_path) == pad);
  // The updates folder must be empty again once the restore is done, with no downloaded copy left
  // in it.
  for (const auto& entry : std::filesystem::directory_iterator(server_.dir() + "updates"))
    ADD_FAILURE() << "left behind: " << entry.path();

  const ApiResult deleted = Cloud("delete", {{"backupId", id}, {"passphrase", kPassword}});
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(CloudCopies().empty());
}

TEST_F(RemoteCloudHttpTest, RefusalsAndVendorAnswersKeepTheirStatusAndText) {
  // An empty copy in the vault of kEmail, stored straight at the vendor.
  httplib::Client vendor("127.0.0.1", vendor_.http_port());
  // Stored directly because a real run would not produce an empty archive. The vault proof must
  // match the one the server derives, or the copy wouldn't be found below. The cases below rely on
  // this first copy having the id BK-1.
  ASSERT_TRUE(vendor.Post("/api/suite/zarvo-coop/cloud-backup/upload",
                          json{{"email", kEmail}, {"vault_proof", VaultProof("zarvo-coop", kEmail, kPassword)},
                               {"backup_base64", ""}}.dump(),
                          "application/json"));
  const json vault = {{"cloudEmail", kEmail}, {"passphrase", kPassword}};
  // Takes the body by value, so adding the e-mail and password leaves the caller's object alone.
  const auto in_vault = [&vault](json body) {
    body.update(vault);
    return body;
  };
  struct Case {
    const char* action;
    json body;
    int status;
    const char* error;
  };
  // No backup has run in this test, so no password is configured and a status request without one
  // is refused with 403. The bad inputs get 422. The last two tell an id the vault lacks, BK-9,
  // from a copy that exists but holds nothing, BK-1.
  const Case reachable[] = {
      {"restore", json::object(), 422, "Select a Remote Cloud backup to restore."},
      {"restore", {{"backupId", "BK-1"}}, 422,
       "Enter your Backup Password (at least 4 characters) to unlock and restore this cloud backup."},
      {"restore", {{"backupId", "BK-1"}, {"passphrase", "abc"}}, 422,
       "Enter your Backup Password (at least 4 characters) to unlock and restore this cloud backup."},
      {"delete", {{"backupId", "  "}}, 422, "Missing backup ID."},
      {"status", json::object(), 403, "Enter your backup password to see Remote Cloud copies."},
      {"restore", in_vault({{"backupId", "BK-9"}}), 404, "Backup not found."},
      {"restore", in_vault({{"backupId", "BK-1"}}), 404, "Remote Cloud backup copy was empty."},
  };
  // These requests are complete, so they get past the input checks and fail only at the
  // connection. Each action has its own wording.
  const Case unreachable[] = {
      {"status", vault, 503, "Could not connect to Remote Cloud right now. Check your internet connection."},
      {"restore", in_vault({{"backupId", "BK-1"}}), 503,
       "Could not download backup from Remote Cloud. Check your internet connection."},
      {"delete", in_vault({{"backupId", "BK-1"}}), 503, "Could not connect to Remote Cloud right now."},
  };
  const auto check = [this](const Case& c) {
    // Names the action and body in any failure, since all cases share the checks below.
    SCOPED_TRACE(std::string(c.action) + " " + c.body.dump());
    const ApiResult result = Cloud(c.action, c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.json["ok"], false);
    EXPECT_EQ(result.json["error"], c.error);
  };
  for (const Case& c : reachable) check(c);
  // The vendor is stopped only after the first group, whose 404 answers need it running.
  vendor_.Stop();
  for (const Case& c : unreachable) check(c);
}

}  // namespace
}  // namespace zc
