// Reading a batch for the head office: the current state of each named row once, values as
// exact text by kind, all in one snapshot, and whether the batch completes the books queued when
// shipping began.
#include "ledger/shipped_rows.h"

#include <atomic>
#include <thread>

#include "suite/backup/database_snapshot.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

std::string Value(const TShippedRow& row, const std::string& column) {
  const TShippedTable* table = FindShippedTable(row.table_name);
  for (size_t i = 0; i < table->columns.size(); ++i) {
    if (column == table->columns[i].name) return row.values.at(i).value_or("NULL");
  }
  ADD_FAILURE() << "no column " << column;
  return "";
}

std::string RowsText(const TShipment& shipment) {
  std::string text;
  for (const TShippedRow& row : shipment.rows)
    text += (text.empty() ? "" : " ") + row.table_name + ":" + std::to_string(row.id);
  return text;
}

class ShippedRowsTest : public testing::LedgerTest {
 protected:
  // Switches shipping on and acknowledges the books it queued.
  void StartShipping() {
    db_.SwitchShipping(true);
    const TShipment books = db_.ReadShipment(0, 1000000);
    ASSERT_TRUE(db_.AcknowledgeOutbox(books.epoch, books.last_seq));
  }
};

TEST_F(ShippedRowsTest, ValuesTravelAsExactTextByKind) {
  const int32_t farmer = AddFarmer("F1", "Route 1", 0, "O'Brien \"Wanjirū\" \\ 100%");
  AddWeighIn(farmer, 12);
  StartShipping();
  struct Case {
    double money, quantity;
    const char* money_text;
    const char* quantity_text;
  };
  const Case cases[] = {
      {1234.5, 12.5, "1234.50", "12.5"},
      {-3, -0.25, "-3.00", "-0.25"},
      {0.1 + 0.2, 0.1 + 0.2, "0.30", "0.30000000000000004"},
      {0.125, 1e12, "0.12", "1e+12"},  // half a cent goes to the even cent
      {999999999999.99, 1.0 / 3, "999999999999.99", "0.3333333333333333"},
      {-0.004, -0.0, "0.00", "0"},  // no negative zero
  };
  int64_t after = 0;
  for (const Case& c : cases) {
    db_.Prepare("UPDATE farmers SET shares_kes = :m, total_net_qty = :q WHERE id = :id;")
        .Bind(":m", c.money)
        .Bind(":q", c.quantity)
        .Bind(":id", farmer)
        .Exec();
    const TShipment shipment = db_.ReadShipment(after, 10);
    ASSERT_EQ(shipment.rows.size(), 1u) << c.money_text;
    EXPECT_EQ(Value(shipment.rows[0], "shares_kes"), c.money_text);
    EXPECT_EQ(Value(shipment.rows[0], "total_net_qty"), c.quantity_text);
    after = shipment.last_seq;
  }

  AddWeighIn(farmer, 3);
  const TShipment posted = db_.ReadShipment(after, 10);
  ASSERT_EQ(RowsText(posted), "farmers:1 weigh_ins:2");
  EXPECT_EQ(Value(posted.rows[0], "full_name"), "O'Brien \"Wanjirū\" \\ 100%");
  EXPECT_EQ(Value(posted.rows[1], "farmer_id"), "1");
  EXPECT_EQ(Value(posted.rows[1], "ticket_no"), QueryText("SELECT ticket_no AS v FROM weigh_ins WHERE id = 2;"));
  EXPECT_EQ(posted.epoch, db_.CentreEpoch());
}

TEST_F(ShippedRowsTest, ARowNamedTwiceIsSentOnceAsItIsNow) {
  const int32_t farmer = AddFarmer("F1");
  StartShipping();
  AddWeighIn(farmer, 10);  // queues farmers:1 weigh_ins:1
  AddWeighIn(farmer, 20);  // queues farmers:1 weigh_ins:2

  const TShipment first = db_.ReadShipment(0, 3);
  EXPECT_EQ(RowsText(first), "farmers:1 weigh_ins:1");
  EXPECT_EQ(first.last_seq - first.first_seq, 2);
  EXPECT_EQ(first.waiting_after, 1);
  // The farmer as it is now, after both tickets, though its later entry is not in this batch.
  EXPECT_EQ(Value(first.rows[0], "total_net_qty"), "30");

  const TShipment all = db_.ReadShipment(0, 100);
  EXPECT_EQ(RowsText(all), "farmers:1 weigh_ins:1 weigh_ins:2");
  EXPECT_EQ(all.waiting_after, 0);
}

TEST_F(ShippedRowsTest, SnapshotCompletesWithTheLastEntryOfTheBooksQueued) {
  for (const char* no : {"F1", "F2", "F3"}) AddFarmer(no);
  const std::string copy = dir_.path() + "copy.sqlite3";
  std::string error;
  ASSERT_TRUE(SnapshotDatabase(path_, copy, &error)) << error;

  db_.SwitchShipping(true);
  const TShipment first = db_.ReadShipment(0, 2);
  EXPECT_FALSE(first.snapshot_complete);
  AddWeighIn(1, 10);  // queued after the books: not part of the snapshot
  const TShipment second = db_.ReadShipment(first.last_seq, 1);
  EXPECT_EQ(RowsText(second), "farmers:3");
  EXPECT_TRUE(second.snapshot_complete);
  EXPECT_EQ(second.waiting_after, 2);
  ASSERT_TRUE(db_.AcknowledgeOutbox(second.epoch, second.last_seq));
  EXPECT_TRUE(db_.ReadShipment(0, 1).snapshot_complete);  // and every batch after it

  // Restored books are queued afresh under a new epoch: a snapshot of their own.
  ASSERT_TRUE(RestoreDatabase(path_, copy, &error)) << error;
  const TShipment restored = db_.ReadShipment(0, 2);
  EXPECT_NE(restored.epoch, second.epoch);
  EXPECT_EQ(RowsText(restored), "farmers:1 farmers:2");
  EXPECT_FALSE(restored.snapshot_complete);
  EXPECT_TRUE(db_.ReadShipment(restored.last_seq, 2).snapshot_complete);

  // Empty books: the first batch, empty, completes them, also after a restore that left the
  // outbox's sequence far from zero.
  TCoopDB empty(dir_.path() + "empty/zarvo_coop.sqlite3");
  empty.SwitchShipping(true);
  EXPECT_TRUE(empty.ReadShipment(0, 10).snapshot_complete);
  empty.Close();
  ASSERT_TRUE(RestoreDatabase(path_, dir_.path() + "empty/zarvo_coop.sqlite3", &error)) << error;
  const TShipment none = db_.ReadShipment(0, 10);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.snapshot_complete);
}

// A file from before the snapshot's end was recorded: the whole of its queue must go first.
TEST_F(ShippedRowsTest, AnOlderFileCompletesOnceItsWholeQueueIsRead) {
  for (const char* no : {"F1", "F2", "F3"}) AddFarmer(no);
  db_.SwitchShipping(true);
  db_.Prepare("ALTER TABLE head_office_options DROP COLUMN snapshot_seq;").Exec();
  db_.Close();

  TCoopDB reopened(path_);
  EXPECT_FALSE(reopened.ReadShipment(0, 2).snapshot_complete);
  EXPECT_TRUE(reopened.ReadShipment(0, 3).snapshot_complete);
}

// Postings committed by another connection while batches are read must never show in a batch
// half: the farmer's balance is the one its latest ticket in the batch left.
TEST_F(ShippedRowsTest, ABatchIsReadInOneSnapshotWhilePostingsGoOn) {
  const int32_t farmer = AddFarmer("F1");
  StartShipping();
  std::atomic<int> posted = 0;
  std::atomic<bool> done = false;
  std::thread clerk([&] {
    TCoopDB other(path_);
    TWeighInRecord record;
    std::string error;
    for (; posted < 1000 && other.RecordWeighIn({.farmer_id = farmer, .gross_weight = 1}, record, error); ++posted) {
    }
    EXPECT_EQ(error, "");
    done = true;
  });
  while (posted == 0 && !done) std::this_thread::yield();
  for (int read = 0; !done; ++read) {
    const TShipment shipment = db_.ReadShipment(0, 1000000);
    std::string balance, latest_ticket;
    for (const TShippedRow& row : shipment.rows) {
      if (row.table_name == "farmers") balance = Value(row, "total_net_qty");
      if (row.table_name == "weigh_ins") latest_ticket = Value(row, "cumulative_qty_after");
    }
    ASSERT_EQ(balance, latest_ticket) << "read " << read;
    ASSERT_EQ(shipment.waiting_after, 0);
  }
  clerk.join();
}

}  // namespace
}  // namespace zc
