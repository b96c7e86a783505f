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
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  VendorStandinProcess standin_;
};

TEST_F(VendorStandinTest, KeepsRemoteBackupsUntilDeleted) {
  const std::string base = "/api/suite/zarvo-coop/cloud-backup/";
  const auto [status, uploaded] =
      Post(base + "upload", {{"filename", "a.qvb"}, {"backup_base64", "QUJD"}});
  ASSERT_EQ(status, 200);
  const std::string id = uploaded["backup_id"];
  EXPECT_EQ(Post(base + "upload", {{"filename", "b.qvb"}}).second["backup_id"], "BK-2");

  const json listed = Post(base + "status").second["backups"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["filename"], "a.qvb");
  EXPECT_EQ(listed[0]["size"], 4);
  EXPECT_FALSE(listed[0].contains("backup_base64"));
  EXPECT_EQ(Post(base + "download/" + id).second["backup_base64"], "QUJD");

  EXPECT_EQ(Post(base + "delete/" + id).first, 200);
  EXPECT_EQ(Post(base + "download/" + id).first, 404);
  EXPECT_EQ(Post(base + "delete/" + id).first, 404);
  EXPECT_EQ(Post(base + "status").second["backups"].size(), 1u);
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
  EXPECT_EQ(standin_.Requests().size(), 4u);

  standin_.Reset();
  EXPECT_TRUE(standin_.Requests().empty());
  EXPECT_EQ(Post("/api/suite/support-ticket").second["ticket_ref"], "TCK-1");
  EXPECT_EQ(json::parse(client.Get("/api/suite/zarvo-coop/update-manifest")->body)
                ["latest_version"],
            "1.2.0");
}

TEST_F(VendorStandinTest, StopsAtOnceWhileACallIsStalled) {
  standin_.SetMode({{"stall_ms", 30000}});
  std::thread call([this] { Post("/api/suite/error-report"); });
  while (standin_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(standin_.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  call.join();
}

}  // namespace
}  // namespace zc::testing
