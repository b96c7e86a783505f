/*
 * Exercises copying a live SQLite ledger to a file and putting such a copy back while another
 * connection keeps the ledger open. Tests build small databases with plain SQL, snapshot or
 * restore them by path, then read the result through the connection that was open all along or
 * through a new one. Refused restores must leave the rows untouched. The last test uses the real
 * ledger class to show that restored books are queued for shipping again under a new epoch.
 */
#include "suite/backup/database_snapshot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ledger/coop_db.h"
#include "platform/files.h"
#include "support/ledger_fixture.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// A connection of the test's own, standing for the ledger's, which stays open throughout.
class Db {
 public:
  explicit Db(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // Waits up to five seconds for a lock held by another connection instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close_v2(db_); }
  // Runs one or more statements. A failed ASSERT leaves this method only, so the calling test
  // records the failure and goes on.
  void Exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
  }
  // The rows of `sql` as "a,b;c,d".
  std::string Rows(const std::string& sql) {
    std::string out;
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* text, int n, char** values, char**) {
          auto* rows = static_cast<std::string*>(text);
          // Text already gathered means an earlier row exists, so a separator is due. NULL and the
          // empty string both come out as nothing: a row of 1, Old and an empty phone reads
          // "1,Old,".
          if (!rows->empty()) *rows += ";";
          for (int i = 0; i < n; ++i) {
            if (i > 0) *rows += ',';
            *rows += values[i] != nullptr ? values[i] : "";
          }
          // Anything but zero would make sqlite3_exec stop after this row.
          return 0;
        },
        &out, nullptr);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DatabaseSnapshot : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.path() + name; }

  // The live ledger: WAL, without checkpoints, so recent rows live only in the log.
  void CreateLive(Db& db) {
    // Turning automatic checkpoints off keeps the inserted rows in the -wal file while this
    // connection is open. A copy of the main file alone would miss them. The table name with a
    // quote in it tests the quoting of identifiers.
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
            "CREATE TABLE farmers(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT,"
            " phone TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE \"odd\"\"name\"(v TEXT);"
            "CREATE TABLE live_only(v TEXT);"
            "INSERT INTO farmers(name, phone) VALUES ('Wanjiru', '0700'), ('Otieno', '0711');"
            "INSERT INTO \"odd\"\"name\" VALUES ('kept');"
            "INSERT INTO live_only VALUES ('stays');");
  }

  // Each test gets its own directory, so fixed file names such as ledger.sqlite3 don't clash
  // between tests.
  testing::TempDir dir_;
};

TEST_F(DatabaseSnapshot, CopiesWhatOnlyTheLogHolds) {
  Db live(Path("ledger.sqlite3"));
  CreateLive(live);
  std::string error;
  ASSERT_TRUE(SnapshotDatabase(Path("ledger.sqlite3"), Path("snap.sqlite3"), &error)) << error;
  struct stat st{};
  ASSERT_EQ(::stat(Path("snap.sqlite3").c_str(), &st), 0);
  // The copy holds the whole ledger, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary connection closes at the end of this statement, after its rows have been read.
  EXPECT_EQ(Db(Path("snap.sqlite3")).Rows("SELECT name FROM farmers ORDER BY id"),
            "Wanjiru;Otieno");
}

TEST_F(DatabaseSnapshot, FailsWithAMessageWhileTheDatabaseStaysLocked) {
  Db live(Path("ledger.sqlite3"));
  // The open exclusive transaction keeps other connections from reading the database until the
  // live connection closes at the end of the test.
  live.Exec("CREATE TABLE t(v); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
  std::string error;
  EXPECT_FALSE(SnapshotDatabase(Path("ledger.sqlite3"), Path("snap.sqlite3"), &error, 20));
  EXPECT_EQ(error, "Could not take a consistent copy of the database (database is locked).");
  EXPECT_FALSE(SnapshotDatabase(Path("none.sqlite3"), Path("snap.sqlite3"), &error));
  // Neither failed call may leave a file behind. Looking for the prefix "snap" catches the target
  // as well as side files named after it, such as a journal.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("snap", 0), 0u) << entry.path();
  }
}

TEST_F(DatabaseSnapshot, RestoreReplacesTheBooksUnderAnOpenConnection) {
  Db live(Path("ledger.sqlite3"));
  CreateLive(live);
  std::string error;
  // The copy's path carries an apostrophe, its table a double quote.
  ASSERT_TRUE(SnapshotDatabase(Path("ledger.sqlite3"), Path("it's copy.sqlite3"), &error));
  // One change of each kind after the copy: a row added, a row removed, a row updated, and a row
  // added to live_only. The restore has to undo them all.
  live.Exec("INSERT INTO farmers(name) VALUES ('Later'); DELETE FROM farmers WHERE id = 1;"
            "UPDATE \"odd\"\"name\" SET v = 'changed'; INSERT INTO live_only VALUES ('new');");

  ASSERT_TRUE(RestoreDatabase(Path("ledger.sqlite3"), Path("it's copy.sqlite3"), &error)) << error;
  // Read through the connection opened before the restore, which proves it sees the new content
  // without being reopened.
  EXPECT_EQ(live.Rows("SELECT id, name FROM farmers ORDER BY id"), "1,Wanjiru;2,Otieno");
  EXPECT_EQ(live.Rows("SELECT v FROM \"odd\"\"name\""), "kept");
  EXPECT_EQ(live.Rows("SELECT v FROM live_only"), "stays");
  // The sequence came along: the next id follows the restored ones, not the removed 3.
  live.Exec("INSERT INTO farmers(name) VALUES ('Next')");
  // Farmer 3 was added after the copy. With the sequence restored to 2, the next id is 3; had the
  // old counter stayed, it would be 4.
  EXPECT_EQ(live.Rows("SELECT id FROM farmers WHERE name = 'Next'"), "3");
  // The state before the restore is kept beside the database.
  EXPECT_EQ(Db(Path("ledger.sqlite3.pre_restore.bak")).Rows("SELECT name FROM farmers ORDER BY id"),
            "Otieno;Later");
}

TEST_F(DatabaseSnapshot, RestoreOfAnOlderSchemaFillsNewColumnsWithDefaults) {
  {
    // The inner scope closes this connection, so the old copy is complete on disk before it is
    // restored.
    Db old(Path("old.sqlite3"));
    old.Exec("CREATE TABLE farmers(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
             "INSERT INTO farmers(name) VALUES ('Old');");
  }
  Db live(Path("ledger.sqlite3"));
  CreateLive(live);
  std::string error;
  ASSERT_TRUE(RestoreDatabase(Path("ledger.sqlite3"), Path("old.sqlite3"), &error)) << error;
  // The copy has no phone column, so the restored row takes the ledger's default, an empty string,
  // seen as nothing after the last comma.
  EXPECT_EQ(live.Rows("SELECT id, name, phone FROM farmers"), "1,Old,");
  // Tables the copy does not have keep their rows.
  EXPECT_EQ(live.Rows("SELECT v FROM live_only"), "stays");
}

TEST_F(DatabaseSnapshot, RefusedRestoresLeaveTheBooksAsTheyWere) {
  // 15 characters and 84 zeros make 99 bytes, one less than the 100-byte header each SQLite file
  // starts with.
  WriteWholeFile(Path("short.sqlite3"), std::string("SQLite format 3") + std::string(84, '\0'));
  WriteWholeFile(Path("junk.sqlite3"), std::string(4096, 'x'));
  // The full 16-byte signature, with its closing zero, is followed by garbage up to 4096 bytes.
  // The file passes a look at its first bytes and fails only when SQLite reads it.
  WriteWholeFile(Path("torn.sqlite3"),
                 std::string("SQLite format 3") + std::string(1, '\0') + std::string(4080, 'x'));
  {
    // Both copies are sound databases that don't fit this ledger: one has an extra column, the
    // other an extra table. Restoring them would drop data without a word, so the error names what
    // is in the way.
    Db extra(Path("extra.sqlite3"));
    extra.Exec("CREATE TABLE farmers(id INTEGER PRIMARY KEY, name TEXT, phone TEXT, region TEXT);"
               "INSERT INTO farmers VALUES (9, 'X', '', 'Rift');");
    Db foreign(Path("foreign.sqlite3"));
    foreign.Exec("CREATE TABLE farmers(id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO farmers VALUES (9, 'X'); CREATE TABLE invoices(n);");
  }
  Db live(Path("ledger.sqlite3"));
  CreateLive(live);
  struct Case {
    const char* copy;
    std::string error;
  } cases[] = {
      {"short.sqlite3", "Backup copy appears incomplete."},
      {"junk.sqlite3", "Backup copy could not be opened."},
      {"torn.sqlite3", "file is not a database"},
      {"extra.sqlite3", "The backup's table farmers has columns this ledger lacks: region."},
      {"foreign.sqlite3", "The backup has a table this ledger lacks: invoices."},
  };
  // All cases run against the same live ledger, so damage done by one refused restore would also
  // show in the next. The farmer with id 9 in the last two copies must not appear.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(RestoreDatabase(Path("ledger.sqlite3"), Path(c.copy), &error)) << c.copy;
    EXPECT_EQ(error, c.error) << c.copy;
    EXPECT_EQ(live.Rows("SELECT name FROM farmers ORDER BY id"), "Wanjiru;Otieno") << c.copy;
  }
  live.Exec("INSERT INTO farmers(name) VALUES ('After')");  // the live connection still writes
}

TEST_F(DatabaseSnapshot, RestoreWithoutADatabaseWritesTheCopy) {
  {
    Db copy(Path("copy.sqlite3"));
    copy.Exec("CREATE TABLE t(v); INSERT INTO t VALUES ('restored');");
  }
  std::string error;
  // The data folder doesn't exist yet, so the restore has to create it along with the database.
  ASSERT_TRUE(RestoreDatabase(Path("data/ledger.sqlite3"), Path("copy.sqlite3"), &error)) << error;
  EXPECT_EQ(Db(Path("data/ledger.sqlite3")).Rows("SELECT v FROM t"), "restored");
}

// Saves a farmer and records one weigh-in for it. SaveFarmer fills in the id that the ticket
// needs, so the order is fixed.
void PostFarmerAndTicket(TCoopDB& db, const std::string& farmer_no) {
  int32_t farmer = 0;
  TWeighInRecord ticket;
  std::string error;
  ASSERT_TRUE(db.SaveFarmer({.farmer_no = farmer_no, .full_name = "N", .phone = "", .route_zone = "R",
                             .bank_mpesa_info = ""},
                            farmer, error))
      << error;
  ASSERT_TRUE(db.RecordWeighIn({.farmer_id = farmer, .gross_weight = 10}, ticket, error)) << error;
}

TEST_F(DatabaseSnapshot, RestoredBooksShipAfreshUnderANewEpoch) {
  TCoopDB ledger(Path("ledger.sqlite3"));
  PostFarmerAndTicket(ledger, "F1");
  // Shipping is switched on after the first farmer and ticket are posted and before the copy is
  // taken, so the copy carries that setting too.
  ledger.SwitchShipping(true);
  const std::string old_epoch = ledger.CentreEpoch();
  std::string error;
  ASSERT_TRUE(SnapshotDatabase(Path("ledger.sqlite3"), Path("copy.sqlite3"), &error)) << error;
  PostFarmerAndTicket(ledger, "F2");
  // Read before the restore to keep the last sequence number of the old books, which the checks
  // below compare against.
  const TOutboxBatch before = ledger.ReadOutbox(0, 100);

  ASSERT_TRUE(RestoreDatabase(Path("ledger.sqlite3"), Path("copy.sqlite3"), &error)) << error;
  const TOutboxBatch after = ledger.ReadOutbox(0, 100);
  EXPECT_NE(after.epoch, old_epoch);
  EXPECT_TRUE(ledger.ShippingOn());
  EXPECT_EQ(testing::OutboxText(ledger), "farmers:1 weigh_ins:1");  // the restored books, not the copy's queue
  // Sequence numbers keep rising across the restore, so a number given out for the old books is
  // not used again for different content.
  EXPECT_GT(after.entries.at(0).seq, before.entries.back().seq);
  // An acknowledgement for the books before the restore removes nothing.
  EXPECT_FALSE(ledger.AcknowledgeOutbox(old_epoch, before.entries.back().seq));
  PostFarmerAndTicket(ledger, "F2");
  // F2 was removed by the restore and gets id 2 again when posted anew. One call of the helper
  // queues its farmer twice, then the ticket.
  EXPECT_EQ(testing::OutboxText(ledger), "farmers:1 weigh_ins:1 farmers:2 farmers:2 weigh_ins:2");

  // Restored where there was no ledger: still a new epoch and the books queued afresh.
  ASSERT_TRUE(RestoreDatabase(Path("new/ledger.sqlite3"), Path("copy.sqlite3"), &error)) << error;
  TCoopDB restored(Path("new/ledger.sqlite3"));
  EXPECT_NE(restored.CentreEpoch(), old_epoch);
  // Both restores used the same copy, yet each must get an epoch of its own, or two separate sets
  // of books would look like one.
  EXPECT_NE(restored.CentreEpoch(), after.epoch);
  EXPECT_EQ(testing::OutboxText(restored), "farmers:1 weigh_ins:1");
}

}  // namespace
}  // namespace zc
