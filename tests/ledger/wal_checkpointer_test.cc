#include "ledger/wal_checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

int64_t DataVersion(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version;", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  const int64_t version = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return version;
}

// Commits back to back leave the thread no moment in which the whole log is copied, so SQLite
// never starts it over by itself: the log would hold every page ever written. However far the
// thread falls behind, the log never passes the limit. Small thresholds keep the test short.
TEST(WalCheckpointerTest, KeepsTheLogBoundedUnderSustainedWrites) {
  constexpr WalCheckpointer::Thresholds kThresholds = {
      .checkpoint_frames = 100, .restart_frames = 400, .limit_frames = 1600};
  constexpr int kRows = 10000;  // a page each: 40 MB through the log
  testing::TempDir dir;
  const std::string path = dir.path() + "ledger.sqlite3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         " PRAGMA busy_timeout=5000;"
                         " CREATE TABLE rows (id INTEGER PRIMARY KEY, filler BLOB);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const int64_t version_before = DataVersion(db);
  {
    WalCheckpointer checkpointer(kThresholds);
    checkpointer.Start(db, path);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows (filler) VALUES (zeroblob(3000));", -1, &insert,
                       nullptr);
    for (int i = 0; i < kRows; ++i) {
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  // A frame is a page and its 24-byte header; a few commits may pass the limit.
  EXPECT_LT(fs::file_size(path + "-wal"), (kThresholds.limit_frames + 100) * (4096u + 24));
  // The thread's checkpoints are not taken for another connection's commits (the ledger would
  // drop its cached totals after each).
  EXPECT_EQ(DataVersion(db), version_before);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zc
