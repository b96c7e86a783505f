// A restore through the running server: the books and "/api/state" show the backed-up state at
// once, and weigh-ins posted while restores run are never lost between the safety copy and the
// restored books.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "platform/base64.h"
#include "suite/backup/backup_archive.h"
#include "suite/backup/backup_envelope.h"
#include "suite/backup/database_snapshot.h"
#include "support/api_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using testing::ApiClient;
using testing::ApiResult;
using testing::ServerProcess;

// Runs restores against a live server process and checks the outcome twice, through the API and by
// reading the ledger's SQLite file directly. The fixture starts the server and posts one farmer,
// whose id each weigh-in then carries. BackUp copies the ledger, packs the copy into an archive
// and seals it with this password, and Restore sends the same password with the sealed file's
// path. What a test posts after BackUp should therefore be gone from the live books once Restore
// has answered.
constexpr const char* kPassword = "maziwa-2026";

// The gross weights of the weigh-ins in the database at `path`.
std::set<double> GrossWeights(const std::string& path) {
  // Opened read-only beside the running server. The result is a set, so equal weights would
  // collapse into one, which is why the tests give each weigh-in its own gross weight.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The server may hold a lock on the file. Waiting up to 5 seconds keeps a busy answer from
  // ending the step loop early with weights missing.
  sqlite3_busy_timeout(db, 5000);
  std::set<double> weights;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT gross_weight FROM weigh_ins;", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) weights.insert(sqlite3_column_double(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return weights;
}

class RestoreHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server or a farmer.
    ASSERT_TRUE(server_.Start()) << server_.StandardError();
    api_ = std::make_unique<ApiClient>(server_.port());
    const ApiResult farmer = api_->Post("/api/farmer", json{{"farmerNo", "F0101"}, {"fullName", "Amina Njeri"}});
    ASSERT_EQ(farmer.status, 200) << farmer.body;
    farmer_ = farmer.json.value("farmerId", 0);
  }
  int WeighIn(double gross) {
    return api_->Post("/api/weigh-in", json{{"farmerId", farmer_}, {"grossWeight", gross}, {"tareWeight", 1}})
        .status;
  }
  std::string Ledger() const { return server_.dir() + "data/zarvo_coop.sqlite3"; }

  // A sealed archive of the ledger as it is now, in the local backup folder.
  std::string BackUp() {
    // The order matters: the snapshot is packed into the archive, and the archive is committed
    // before SealBackupFile works from it by path.
    const std::string snapshot = work_.path() + "snapshot.sqlite3";
    std::string error;
    EXPECT_TRUE(SnapshotDatabase(Ledger(), snapshot, &error)) << error;
    const std::string archive = work_.path() + "archive.json";
    ArchiveWriter writer(archive, ArchiveInfo{"zarvo-coop", "ZarvoCoop", "1.0.0", "2026-01-01 08:00:00", "m"});
    EXPECT_TRUE(writer.AddFile("zarvo_coop.sqlite3", "sqlite", snapshot));
    writer.Commit();
    const std::string backup = server_.dir() + "backups/zarvo-coop_20260101_080000.qrvbkp";
    SealBackupFile(archive, kPassword, backup);
    return backup;
  }
  ApiResult Restore(const std::string& backup) {
    return api_->Post("/api/quorvi/backup/restore", json{{"passphrase", kPassword}, {"filePath", backup}});
  }

  testing::TempDir work_;
  ServerProcess server_;
  std::unique_ptr<ApiClient> api_;
  int farmer_ = 0;
};

TEST_F(RestoreHttpTest, TheStateRightAfterARestoreShowsTheBackedUpBooks) {
  ASSERT_EQ(WeighIn(21), 200);
  ASSERT_EQ(WeighIn(32), 200);
  // Taken at the same point in the books as the backup, after 21 and 32 and before 43 and the
  // second farmer, so it is what the restored state must equal.
  const json before = api_->Get("/api/state").json;
  const std::string backup = BackUp();
  ASSERT_EQ(WeighIn(43), 200);
  ASSERT_EQ(api_->Post("/api/farmer", json{{"farmerNo", "F0102"}, {"fullName", "Baraka Otieno"}}).status, 200);
  ASSERT_NE(api_->Get("/api/state").json["kpis"], before["kpis"]);  // totals now cached with the change

  const ApiResult restored = Restore(backup);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json["restoredFiles"], 1);
  const json after = api_->Get("/api/state").json;
  for (const char* member : {"settings", "kpis", "progress", "farmers", "recentWeighIns"})
    EXPECT_EQ(after[member], before[member]) << member;
  // 43 was posted after the backup, so only the two backed-up weights may remain in the file.
  EXPECT_EQ(GrossWeights(Ledger()), (std::set<double>{21, 32}));
  ASSERT_EQ(WeighIn(54), 200);  // new tickets continue after the restored ones
  EXPECT_EQ(GrossWeights(Ledger()), (std::set<double>{21, 32, 54}));
}

TEST_F(RestoreHttpTest, AnUploadLargerThanOtherRequestsMayBeIsReadToDiskAndRestored) {
  ASSERT_EQ(WeighIn(21), 200);
  // A store of 13 MB makes the upload's body (base64 of a sealed base64 archive) over 30 MB.
  std::string filler(13 << 20, '\0');
  // 7919 % 32 is 15, which is odd, so the index visits all 32 characters before repeating: 0, 15,
  // 30, 13 and so on, giving "ap4n...". None of them needs escaping, so adding quotes is enough to
  // make a JSON string.
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = "abcdefghijklmnopqrstuvwxyz012345"[(i * 7919) % 32];
  const std::string pad = "\"" + filler + "\"";
  std::ofstream(work_.path() + "pad.json", std::ios::binary) << pad;
  const std::string snapshot = work_.path() + "snapshot.sqlite3";
  std::string error;
  ASSERT_TRUE(SnapshotDatabase(Ledger(), snapshot, &error)) << error;
  ArchiveWriter writer(work_.path() + "archive.json",
                       ArchiveInfo{"zarvo-coop", "ZarvoCoop", "1.0.0", "2026-01-01 08:00:00", "m"});
  ASSERT_TRUE(writer.AddFile("zarvo_coop.sqlite3", "sqlite", snapshot));
  ASSERT_TRUE(writer.AddFile("quorvi_pad.json", "json", work_.path() + "pad.json"));
  writer.Commit();
  SealBackupFile(work_.path() + "archive.json", kPassword, work_.path() + "upload.qrvbkp");
  std::ifstream sealed(work_.path() + "upload.qrvbkp", std::ios::binary);
  const std::string body = json{{"passphrase", kPassword},
                                {"dataBase64", Base64Encode(std::string(std::istreambuf_iterator<char>(sealed), {}))}}
                               .dump();
  // Guards the premise of the test: 30u << 20 is 31,457,280 bytes.
  ASSERT_GT(body.size(), 30u << 20);
  // Posted after the snapshot, so its absence below proves that the books were really replaced.
  ASSERT_EQ(WeighIn(32), 200);

  const ApiResult restored = api_->Post("/api/quorvi/backup/restore", body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json["restoredFiles"], 2);
  EXPECT_EQ(GrossWeights(Ledger()), (std::set<double>{21}));
  std::ifstream placed(server_.dir() + "data/quorvi_pad.json", std::ios::binary);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 13 MB.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(placed), {}) == pad);
  // The folder must exist, since the iterator throws otherwise, and each entry found in it fails
  // the test.
  for (const auto& entry : std::filesystem::directory_iterator(server_.dir() + "updates"))
    ADD_FAILURE() << "left behind: " << entry.path();

  // The upload route still wants one JSON object.
  std::string array(3 << 20, '1');  // "[111...1]"
  array.front() = '[';
  array.back() = ']';
  EXPECT_EQ(api_->Post("/api/quorvi/backup/restore", array).status, 400);
}

TEST_F(RestoreHttpTest, AWeighInPostedDuringARestoreIsNeverLost) {
  ASSERT_EQ(WeighIn(20), 200);
  const std::string backup = BackUp();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Shared by both threads, hence atomic. The accepted set needs no lock because this thread
    // reads it only after the join.
    std::atomic<bool> restoring{true};
    std::set<double> accepted;
    std::thread clerk([&] {
      ApiClient client(server_.port());
      // Posts for as long as the restore runs, and at least three times even when it ends at once.
      for (int i = 0; restoring || i < 3; ++i) {
        // Round 2, post 5 gives 2105. Rounds stay apart as long as each makes fewer than 1,000
        // posts.
        const double gross = 100 + round * 1000 + i;
        const int status =
            client.Post("/api/weigh-in", json{{"farmerId", farmer_}, {"grossWeight", gross}, {"tareWeight", 1}}).status;
        if (status == 200) accepted.insert(gross);
      }
    });
    // Gives the clerk a head start, so that weigh-ins are already arriving when the restore
    // begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ApiResult restored = Restore(backup);
    // Cleared before the join, or the clerk would never stop. The join in turn precedes the
    // ASSERT, because returning with a joinable thread would terminate the program.
    restoring = false;
    clerk.join();
    EXPECT_FALSE(accepted.empty());
    ASSERT_EQ(restored.status, 200) << restored.body;
    // Each accepted weigh-in ran before the restore (kept in the safety copy) or after it.
    const std::set<double> live = GrossWeights(Ledger());
    const std::set<double> safety = GrossWeights(Ledger() + ".pre_restore.bak");
    for (double gross : accepted) EXPECT_TRUE(live.count(gross) || safety.count(gross)) << gross;
    EXPECT_TRUE(live.count(20));
  }
}

}  // namespace
}  // namespace zc
