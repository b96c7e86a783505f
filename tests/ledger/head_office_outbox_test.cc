// The head-office outbox: what each posting queues, in its own transaction, while shipping is on.
#include <functional>
#include <string>

#include "platform/files.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

// The tests compare the queue as text, one "table:row id" for each entry in queue order, so
// "farmers:1 weigh_ins:3" means that farmer row 1 was queued before ticket row 3.
class HeadOfficeOutboxTest : public testing::LedgerTest {
 protected:
  std::string Outbox(int64_t after = 0) { return testing::OutboxText(db_, after); }
  // MAX over an empty table is NULL, so COALESCE makes the mark 0, from which Outbox reads
  // everything.
  int64_t LastSeq() { return QueryInt("SELECT COALESCE(MAX(seq), 0) AS v FROM head_office_outbox;"); }

  // The check is not fatal, so one refused posting is reported and the remaining cases still run.
  void Post(const std::function<bool(std::string&)>& posting) {
    std::string error;
    EXPECT_TRUE(posting(error)) << error;
  }
  void ImportStatement(const std::string& lines) {
    const std::string file = dir_.path() + "statement.csv";
    WriteWholeFile(file, lines);
    Post([&](std::string& error) {
      int32_t matched, unmatched, dupes;
      return db_.ImportPaybillCsv(file, matched, unmatched, dupes, error);
    });
  }
};

TEST_F(HeadOfficeOutboxTest, EachPostingQueuesTheRowsItWrote) {
  const int32_t f1 = AddFarmer("F1", "Route 1", 500);
  AddWeighIn(f1, 30);
  // Farmer 1 and ticket 1 exist before shipping starts, so switching on queues those two; this is
  // why the first ticket posted by a case is weigh_ins:2.
  db_.SwitchShipping(true);
  std::string info;
  TWeighInRecord posted, w;
  TInputAdvanceRecord issued, a;
  TFarmerPayoutRecord p;
  TRouteIntakeRecord r;
  TBonusRunRecord b;
  double credited = 0;
  int32_t f2 = 0;

  // The cases form one story and must run in this order: later ones use the ticket, voucher and
  // farmer id that earlier ones leave in the shared variables, and the expected row ids count up
  // from case to case.
  struct Case {
    const char* name;
    std::function<void()> post;
    const char* queued;
  };
  // Reversals are queued as new rows, ticket 3 and advance 2, without the originals. Both kinds
  // share ledger_reversals, hence its ids 1 and 2. The import puts matched and unmatched lines
  // alike into mpesa_unmatched, so the line for NOPE is row 2, the one assigned next. Route
  // intakes and bonus runs queue no farmer row.
  const Case cases[] = {
      {"farmer added", [&] { f2 = AddFarmer("F2"); }, "farmers:2"},
      {"farmer changed", [&] { AddFarmer("F2", "Route 9"); }, "farmers:2"},
      {"weigh-in", [&] { posted = AddWeighIn(f1, 20); }, "farmers:1 weigh_ins:2"},
      {"weigh-in reversed",
       [&] { Post([&](std::string& e) { return db_.ReverseWeighIn(posted.ticket_no, "wrong can", w, e); }); },
       "farmers:1 weigh_ins:3 ledger_reversals:1"},
      {"advance",
       [&] { Post([&](std::string& e) { return db_.IssueAdvance({.farmer_id = f1, .item_summary = "Feed", .amount_kes = 100}, issued, e); }); },
       "farmers:1 input_advances:1"},
      {"advance reversed",
       [&] { Post([&](std::string& e) { return db_.ReverseAdvance(issued.voucher_no, "typo", a, credited, e); }); },
       "farmers:1 input_advances:2 ledger_reversals:2"},
      {"payout",
       [&] { Post([&](std::string& e) { return db_.PayoutFarmer({.farmer_id = f1, .ref_code = "PAY1"}, p, e); }); },
       "farmers:1 farmer_payouts:1"},
      {"paybill import", [&] { ImportStatement("QA1,t,p,n,F1,100\nQB2,t,p,n,NOPE,50\n"); },
       "mpesa_unmatched:1 farmers:1 paybill_applications:1 mpesa_unmatched:2"},
      {"paybill assignment",
       [&] { Post([&](std::string& e) { return db_.AssignUnmatchedPayment(2, f2, "SHARES", info, e); }); },
       "farmers:2 paybill_applications:2 mpesa_unmatched:2"},
      {"route intake",
       [&] {
         Post([&](std::string& e) {
           return db_.RecordRouteIntake({.route_name = "Route 1", .transporter_name = "T",
                                         .plant_received_qty = 10, .rate_per_unit = 1},
                                        r, e);
         });
       },
       "route_intakes:1"},
      {"bonus run",
       [&] { Post([&](std::string& e) { return db_.RecordBonusRun({.period_label = "S", .bonus_rate_per_unit = 1}, b, e); }); },
       "bonus_runs:1"},
  };
  for (const Case& c : cases) {
    // Marking the end of the queue before each posting limits the comparison to what that posting
    // added.
    const int64_t before = LastSeq();
    c.post();
    EXPECT_EQ(Outbox(before), c.queued) << c.name;
  }
  // The waiting count equals the last number only because numbering began at 1 in this new ledger
  // and nothing has been acknowledged.
  EXPECT_EQ(db_.OutboxWaiting(), LastSeq());
}

TEST_F(HeadOfficeOutboxTest, RefusedOrFailedPostingsQueueNothing) {
  const int32_t farmer = AddFarmer("F1");
  db_.SwitchShipping(true);
  const int64_t queued = db_.OutboxWaiting();
  TWeighInRecord w;
  std::string error;

  // An unknown farmer is an ordinary refusal, reported by the return value, while a database
  // failure below comes as an exception.
  EXPECT_FALSE(db_.RecordWeighIn({.farmer_id = farmer + 9, .gross_weight = 20}, w, error));
  // The farmer's row is updated (and queued) before the ticket's insert fails.
  InjectFailure("INSERT", "weigh_ins");
  // The farmer's entry is already written when the insert fails, so the unchanged count below
  // depends on the queue sharing the posting's transaction.
  EXPECT_THROW(db_.RecordWeighIn({.farmer_id = farmer, .gross_weight = 20}, w, error), std::exception);
  RemoveInjectedFailure();
  EXPECT_EQ(db_.OutboxWaiting(), queued);

  // A posting whose outbox entry cannot be written is not committed either.
  InjectFailure("INSERT", "head_office_outbox");
  EXPECT_THROW(db_.RecordWeighIn({.farmer_id = farmer, .gross_weight = 20}, w, error), std::exception);
  RemoveInjectedFailure();
  // Neither failed posting left a ticket, including the one whose own insert went through before
  // the outbox entry failed.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM weigh_ins;"), 0);
  ExpectTotalsMatchTables();
}

TEST_F(HeadOfficeOutboxTest, SwitchingOnQueuesTheExistingBooksFirstInOrder) {
  const int32_t f1 = AddFarmer("F1");
  AddWeighIn(f1, 10);
  const int32_t f2 = AddFarmer("F2");
  AddWeighIn(f2, 10);
  EXPECT_FALSE(db_.ShippingOn());
  EXPECT_EQ(db_.OutboxWaiting(), 0);  // off by default: nothing recorded

  db_.SwitchShipping(true);
  EXPECT_TRUE(db_.ShippingOn());
  // The farmers and tickets were entered in turn, yet the queue goes table by table, so each
  // farmer comes before the tickets that refer to him.
  EXPECT_EQ(Outbox(), "farmers:1 farmers:2 weigh_ins:1 weigh_ins:2");
  AddWeighIn(f1, 10);
  db_.SwitchShipping(true);  // already on: nothing re-queued
  EXPECT_EQ(Outbox(), "farmers:1 farmers:2 weigh_ins:1 weigh_ins:2 farmers:1 weigh_ins:3");

  db_.SwitchShipping(false);
  AddWeighIn(f2, 10);
  // Switching off keeps what is waiting, four entries from the first switch and two from the
  // ticket after it, but the new ticket is not queued.
  EXPECT_EQ(db_.OutboxWaiting(), 6);
  // Back on: what was posted while off goes with a fresh queue of the whole books.
  const int64_t last = LastSeq();
  db_.SwitchShipping(true);
  // The fresh queue replaces the six old entries instead of following them, and it holds ticket 4,
  // which was posted while shipping was off.
  EXPECT_EQ(Outbox(), "farmers:1 farmers:2 weigh_ins:1 weigh_ins:2 weigh_ins:3 weigh_ins:4");
  EXPECT_GT(db_.ReadOutbox(0, 1).entries.at(0).seq, last);  // seq numbers never repeat
}

TEST_F(HeadOfficeOutboxTest, BatchesAreReadInOrderAndAcknowledgedUnderTheirEpoch) {
  for (const char* no : {"F1", "F2", "F3", "F4", "F5"}) AddFarmer(no);
  db_.SwitchShipping(true);

  const TOutboxBatch first = db_.ReadOutbox(0, 2);
  ASSERT_EQ(first.entries.size(), 2u);
  // Reading removes nothing; the caller moves on by passing the last number it has seen, and
  // entries after that number are returned, at most two here.
  const TOutboxBatch second = db_.ReadOutbox(first.entries[1].seq, 2);
  ASSERT_EQ(second.entries.size(), 2u);
  EXPECT_EQ(second.entries[0].row_id, 3);
  EXPECT_EQ(second.entries[1].row_id, 4);
  EXPECT_EQ(first.epoch, second.epoch);
  EXPECT_EQ(first.epoch, db_.CentreEpoch());
  EXPECT_EQ(first.epoch.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.epoch.size(), 32u);

  // This epoch has the right form but belongs to another ledger, so the acknowledgement is refused
  // and all five entries stay.
  EXPECT_FALSE(db_.AcknowledgeOutbox("0123456789abcdef0123456789abcdef", second.entries[1].seq));
  EXPECT_EQ(db_.OutboxWaiting(), 5);
  // Acknowledging covers everything up to and including the given number, so four of the five
  // entries go and farmer 5 remains.
  EXPECT_TRUE(db_.AcknowledgeOutbox(first.epoch, second.entries[1].seq));
  EXPECT_EQ(db_.OutboxWaiting(), 1);
  EXPECT_EQ(Outbox(), "farmers:5");
  // A resent acknowledgement removes nothing more.
  EXPECT_TRUE(db_.AcknowledgeOutbox(first.epoch, second.entries[1].seq));
  EXPECT_EQ(db_.OutboxWaiting(), 1);
}

// The epoch is kept in the ledger file: a second file has a different one, and closing and
// reopening the first gives back the same value.
TEST_F(HeadOfficeOutboxTest, EachLedgerFileHasItsOwnEpoch) {
  TCoopDB other(dir_.path() + "other/zarvo_coop.sqlite3");
  EXPECT_NE(db_.CentreEpoch(), other.CentreEpoch());
  const std::string epoch = db_.CentreEpoch();
  db_.Close();
  TCoopDB reopened(path_);
  EXPECT_EQ(reopened.CentreEpoch(), epoch);
}

}  // namespace
}  // namespace zc
