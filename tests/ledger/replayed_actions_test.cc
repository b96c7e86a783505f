// A replayed action's identity and its posting are committed together or not at all, and are
// remembered for thirty days.
#include <ctime>

#include "platform/local_time.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using ReplayedActionsTest = testing::LedgerTest;

// Sets a gross weight of 20 and leaves the rest at its defaults. The caller may pass an id that no
// farmer has, to get a refusal.
TWeighInInput WeighInFor(int32_t farmer_id) {
  TWeighInInput input;
  input.farmer_id = farmer_id;
  input.gross_weight = 20;
  return input;
}

// Walks an identity through each way a posting can end: the posting fails, recording the identity
// fails, the posting is refused, and both are committed. Just the last may be remembered.
TEST_F(ReplayedActionsTest, TheIdentityIsCommittedWithThePostingOrNotAtAll) {
  const int32_t farmer = AddFarmer("F1");
  TWeighInRecord record;
  std::string error;

  InjectFailure("INSERT", "weigh_ins");  // the posting fails part-way
  db_.RecordActionOnNextCommit("failed-posting");
  EXPECT_THROW(db_.RecordWeighIn(WeighInFor(farmer), record, error), std::exception);
  RemoveInjectedFailure();

  InjectFailure("INSERT", "replayed_actions");  // recording the identity fails
  db_.RecordActionOnNextCommit("failed-record");
  EXPECT_THROW(db_.RecordWeighIn(WeighInFor(farmer), record, error), std::exception);
  RemoveInjectedFailure();
  // Zero also covers the second attempt: its weigh-in was undone because the identity could not be
  // recorded.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins"), 0);

  db_.RecordActionOnNextCommit("refused");
  // No farmer has this id, so the call returns false instead of throwing, and the waiting identity
  // must be dropped all the same.
  EXPECT_FALSE(db_.RecordWeighIn(WeighInFor(farmer + 99), record, error));
  AddFarmer("F2");  // a later commit does not take up a forgotten identity

  db_.RecordActionOnNextCommit("posted");
  AddWeighIn(farmer, 20);
  for (const char* id : {"failed-posting", "failed-record", "refused"}) EXPECT_FALSE(db_.WasActionApplied(id)) << id;
  EXPECT_TRUE(db_.WasActionApplied("posted"));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM replayed_actions"), 1);
}

TEST_F(ReplayedActionsTest, IdentitiesAreRememberedForThirtyDaysThenPruned) {
  const std::time_t day = 24 * 60 * 60;
  // The two ages lie a day either side of the limit.
  for (const auto& [id, age] : {std::pair{"31-days", 31 * day}, std::pair{"29-days", 29 * day}})
    db_.Prepare("INSERT INTO replayed_actions (action_id, applied_at) VALUES (:id, :at);")
        .Bind(":id", std::string(id))
        .Bind(":at", FormatLocalTime(std::time(nullptr) - age, "%Y-%m-%d %H:%M:%S"))
        .Exec();
  EXPECT_FALSE(db_.WasActionApplied("31-days"));
  EXPECT_TRUE(db_.WasActionApplied("29-days"));

  // Committing a new identity must leave the 31-day row gone from the table, not merely reported
  // as unknown.
  db_.RecordActionOnNextCommit("today");
  AddFarmer("F1");
  // The inner query sorts by time, which this text format allows, so the oldest name comes first.
  EXPECT_EQ(QueryText("SELECT group_concat(action_id) AS v FROM (SELECT action_id FROM replayed_actions"
                      " ORDER BY applied_at)"),
            "29-days,today");
}

}  // namespace
}  // namespace zc
