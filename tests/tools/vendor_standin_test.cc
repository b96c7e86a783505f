#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "support/standin_process.h"

namespace zc::testing {
namespace {

using nlohmann::json;

class VendorStandinTest : public ::testing::Test {
 protected:
  // POSTs the JSON body; the status and the parsed reply.
  std::pair<int, json> Post(const std::string& path, const json& body = json::object()) {
    httplib::Client client("127.0.0.1", standin_.http_port());
    const httplib::Result res = client.Post(path, body.dump(), "application/json");
    // Status 0 means that no reply came, which no real HTTP status can be mistaken for.
    if (!res) return {0, json()};
    // With exceptions off, a body that is not JSON gives a discarded value, so the test can still
    // check the status.
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  VendorStandinProcess standin_;
};

TEST_F(VendorStandinTest, KeepsRemoteBackupsPerVaultUntilDeleted) {
  const std::string base = "/api/suite/zarvo-coop/cloud-backup/";
  // The first two callers must share a vault although their machines differ and one email has
  // capitals and outer spaces. The third has no email and must get a vault of its own, even with
  // the machine and proof of the first.
  const json amina = {{"email", " Amina@Coop.Example "}, {"machine_id", "m-1"}, {"vault_proof", "p1"}};
  const json amina_elsewhere = {{"email", "amina@coop.example"}, {"machine_id", "m-2"}, {"vault_proof", "p1"}};
  const json machine = {{"email", ""}, {"machine_id", "m-1"}, {"vault_proof", "p1"}};
  // Takes the call by value, so the base object stays as it is. A member that already exists is
  // replaced, which is how vault_proof becomes p2 or empty below.
  const auto with = [](json call, const json& members) {
    call.update(members);
    return call;
  };
  const auto [status, uploaded] = Post(base + "upload", with(amina, {{"filename", "a.qrvbkp"},
                                                                    {"device_name", "till-1"},
                                                                    {"app_version", "1.2.0"},
                                                                    {"backup_base64", "QUJDRA=="}}));
  ASSERT_EQ(status, 200);
  const std::string id = uploaded["backup_id"];
  ASSERT_EQ(Post(base + "upload", with(amina, {{"filename", "b.qrvbkp"}})).first, 200);
  ASSERT_EQ(Post(base + "upload", with(machine, {{"filename", "c.qrvbkp"}})).first, 200);

  // Listing as the second caller finds both uploads of the first, and not the one made without an
  // email.
  const json listed = Post(base + "status", amina_elsewhere).second["backups"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["filename"], "b.qrvbkp");  // newest first
  const json& first = listed[1];
  EXPECT_EQ(first["id"], id);
  EXPECT_EQ(first["device_name"], "till-1");
  // The size counts decoded bytes: eight Base64 characters stand for 6, less 2 for the two padding
  // signs, which makes 4.
  EXPECT_EQ(first["size"], 4);
  EXPECT_FALSE(first["created_at"].get<std::string>().empty());
  // A listing must carry neither the backup's content nor the proof that opens it.
  EXPECT_FALSE(first.contains("backup_base64") || first.contains("vault_proof"));
  EXPECT_EQ(Post(base + "status", machine).second["backups"].size(), 1u);

  // Another vault or another proof does not see the copy; no proof at all is refused.
  const json refused[] = {machine, with(amina, {{"vault_proof", "p2"}})};
  // Both callers get the answer for a missing copy, so they cannot tell that it exists. Their
  // delete calls must also leave it in place, which the owner's download further down confirms.
  for (const json& other : refused) {
    EXPECT_EQ(Post(base + "download/" + id, other), std::make_pair(404, json{{"ok", false}, {"error", "Backup not found."}}));
    EXPECT_EQ(Post(base + "delete/" + id, other).first, 404);
  }
  // A wrong proof is not an error here but an empty list, whereas an empty proof is refused with
  // 403.
  EXPECT_TRUE(Post(base + "status", refused[1]).second["backups"].empty());
  const auto no_proof = Post(base + "status", with(amina, {{"vault_proof", ""}}));
  EXPECT_EQ(no_proof.first, 403);
  EXPECT_EQ(no_proof.second["error"], "Enter your backup password to see Remote Cloud copies.");

  // The order matters: the download proves that the copy outlived the refused deletes, and after
  // the owner's delete it is gone while b.qrvbkp remains.
  EXPECT_EQ(Post(base + "download/" + id, amina).second["backup_base64"], "QUJDRA==");
  EXPECT_EQ(Post(base + "delete/" + id, amina).first, 200);
  EXPECT_EQ(Post(base + "download/" + id, amina).first, 404);
  EXPECT_EQ(Post(base + "status", amina).second["backups"].size(), 1u);
}

TEST_F(VendorStandinTest, ModesChangeTheAnswersAndResetRestoresThem) {
  const json manifest = {{"latest_version", "1.10.0"}, {"binary_sha256", "ab"}};
  standin_.SetMode({{"manifest", manifest}});
  httplib::Client client("127.0.0.1", standin_.http_port());
  EXPECT_EQ(json::parse(client.Get("/api/suite/zarvo-coop/update-manifest?os=linux64")->body),
            manifest);
  EXPECT_EQ(Post("/api/suite/support-ticket").second["ticket_ref"], "TCK-1");
  standin_.SetMode({{"down", true}});
  EXPECT_EQ(Post("/api/suite/support-ticket").first, 503);
  EXPECT_EQ(Post("/api/suite/zarvo-coop/cloud-sync/push").first, 503);
  // The four are the manifest, the first ticket and the two calls answered with 503: calls are
  // recorded even while the service is down, and SetMode is not counted.
  EXPECT_EQ(standin_.Requests().size(), 4u);

  standin_.Reset();
  EXPECT_TRUE(standin_.Requests().empty());
  // The number is 1 again, so Reset also restarts the ticket count.
  EXPECT_EQ(Post("/api/suite/support-ticket").second["ticket_ref"], "TCK-1");
  EXPECT_EQ(json::parse(client.Get("/api/suite/zarvo-coop/update-manifest")->body)
                ["latest_version"],
            "1.2.0");
}

TEST_F(VendorStandinTest, StopsAtOnceWhileACallIsStalled) {
  standin_.SetMode({{"stall_ms", 30000}});
  // If stopping the process cuts the connection, Post returns status 0 instead of throwing, so the
  // thread can end normally and be joined.
  std::thread call([this] { Post("/api/suite/error-report"); });
  while (standin_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  // After this Stop the fixture's destructor finds no process left and does nothing more.
  EXPECT_EQ(standin_.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  call.join();
}

}  // namespace
}  // namespace zc::testing
