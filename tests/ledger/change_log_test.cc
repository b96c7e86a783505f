/*
 * Checks the log by which a reader learns what changed in the ledger since it last asked.
 * IssueChangeCursor marks a point, and rows stamped with a higher generation are the changes after
 * it. The log covers one connection only, so a reader also needs the cursor's run and data version
 * to notice other writers.
 */
#include "ledger/change_log.h"

#include <gtest/gtest.h>

#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

TEST(ChangeCursorTest, ReadsBackOnlyWhatItWrites) {
  const ChangeCursor cursor{0x0123456789abcdefULL, 7, 42};
  EXPECT_EQ(cursor.ToString(), "0123456789abcdef-7-42");
  EXPECT_EQ(ChangeCursor::Parse(cursor.ToString()), cursor);
  // Near misses: a part absent or empty, 15 hex digits instead of 16, a letter beyond f, a sign, a
  // trailing blank, and a number too large for 64 bits.
  for (const char* text :
       {"", "0123456789abcdef-7", "0123456789abcdef-7-", "123456789abcdef-7-42",
        "0123456789abcdeg-7-42", "0123456789abcdef-+7-42", "0123456789abcdef-7--42",
        "0123456789abcdef-7-42 ", "0123456789abcdef-7-99999999999999999999"})
    EXPECT_EQ(ChangeCursor::Parse(text), std::nullopt) << text;
}

class ChangeLogTest : public LedgerTest {
 protected:
  // The table lives in SQLite's temp schema, which is private to a connection, so this counts only
  // what db_ itself changed.
  int64_t ChangedSince(const ChangeCursor& cursor) {
    return QueryInt("SELECT COUNT(*) AS v FROM temp.ledger_changes WHERE gen > " +
                    std::to_string(cursor.generation) + ";");
  }
};

TEST_F(ChangeLogTest, ChangesAfterACursorAreStampedLaterAndRollbacksLeaveNone) {
  const int32_t farmer = AddFarmer("F1");
  const ChangeCursor before = db_.IssueChangeCursor();
  EXPECT_EQ(ChangedSince(before), 0);
  // Issuing a cursor moves the generation on even when nothing has changed.
  EXPECT_GT(db_.IssueChangeCursor().generation, before.generation);

  // A weigh-in that fails after updating the farmer is rolled back with its change-log entry.
  InjectFailure("INSERT", "weigh_ins");
  TWeighInRecord record;
  std::string error;
  EXPECT_THROW(db_.RecordWeighIn({.farmer_id = farmer,
                                  .session_name = "Morning AM",
                                  .quality_grade = "GRADE_A",
                                  .gross_weight = 20,
                                  .tare_weight = 1},
                                 record, error),
               SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(ChangedSince(before), 0);

  AddWeighIn(farmer, 20, 1);
  AddWeighIn(farmer, 20, 1);
  // Two weigh-ins, one change: the entry is for the farmer, however often that farmer is updated.
  EXPECT_EQ(ChangedSince(before), 1);
  const ChangeCursor after = db_.IssueChangeCursor();
  EXPECT_EQ(ChangedSince(after), 0);
  AddFarmer("F2");
  EXPECT_EQ(ChangedSince(after), 1);
  EXPECT_EQ(ChangedSince(before), 2);
}

TEST_F(ChangeLogTest, EachConnectionHasItsOwnRunAndSeesOnlyItsOwnChanges) {
  AddFarmer("F1");
  const ChangeCursor mine = db_.IssueChangeCursor();
  TCoopDB other(path_);
  const ChangeCursor theirs = other.IssueChangeCursor();
  EXPECT_NE(theirs.run, mine.run);
  int32_t id;
  std::string error;
  ASSERT_TRUE(
      other.SaveFarmer({.farmer_no = "F2", .full_name = "Other", .route_zone = "R"}, id, error));
  EXPECT_EQ(ChangedSince(mine), 0);
  EXPECT_NE(db_.DataVersion(), mine.data_version);  // what tells this connection to start over
}

}  // namespace
}  // namespace zc
