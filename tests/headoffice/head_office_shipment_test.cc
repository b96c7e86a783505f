// A real ledger's batches applied to a private PostgreSQL: exactly once whatever is resent, a
// restored centre shown whole or not at all, money to the cent and hostile text kept as text.
#include "headoffice/head_office_shipment.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "headoffice/head_office_schema.h"
#include "platform/postgres.h"
#include "suite/backup/database_snapshot.h"
#include "support/ledger_fixture.h"
#include "support/private_postgres.h"
#include "support/ship_all.h"

namespace zc {
namespace {

class HeadOfficeShipmentTest : public testing::LedgerTest {
 protected:
  HeadOfficeShipmentTest() : pg_(testing::NewSharedDatabase()) { MigrateHeadOffice(pg_); }

  void ShipAll(TCoopDB& db, int32_t limit = 1000, const std::string& centre = "C1") {
    testing::ShipAll(db, pg_, centre, limit);
  }

  std::string Pg(const std::string& sql, const std::string& centre = "C1") {
    return pg_.Query(sql, {centre}).Text(0, 0);
  }

  // The centre's intake by epoch, day and session, added up from its tickets or (summary) as
  // the head office keeps it.
  std::string Intake(bool summary, const std::string& centre = "C1") {
    const std::string count = summary ? "SUM(tickets)" : "COUNT(*)";
    const std::string table = summary ? "intake_days" : "weigh_ins";
    return Pg("SELECT COALESCE(string_agg(d, '; ' ORDER BY d), '') FROM (SELECT epoch || ' ' ||"
              " delivery_date || ' ' || session_name || ' ' || " + count + " || ' ' ||"
              " trim_scale(SUM(net_qty)) || ' ' || SUM(gross_value_kes) || ' ' || SUM(levy_kes) ||"
              " ' ' || SUM(net_credited_kes) AS d FROM " + table + " WHERE centre_code = $1"
              " GROUP BY epoch, delivery_date, session_name) AS days",
              centre);
  }

  // The centre's advances and payouts by epoch and day, the same two ways.
  std::string Vouchers(bool summary, const std::string& centre = "C1") {
    const std::string advances = summary ? "SELECT epoch, day, vouchers AS n, amount_kes AS amount FROM voucher_days WHERE kind = 'advance'"
                                         : "SELECT epoch, left(created_at, 10), 1, amount_kes FROM input_advances";
    const std::string payouts = summary ? "SELECT epoch, day, vouchers, amount_kes FROM voucher_days WHERE kind = 'payout'"
                                        : "SELECT epoch, left(created_at, 10), 1, net_paid_kes FROM farmer_payouts";
    const std::string centre_only = summary ? " AND centre_code = $1" : " WHERE centre_code = $1";
    return Pg("SELECT COALESCE(string_agg(d, '; ' ORDER BY d), '') FROM (SELECT kind || ' ' || epoch || ' ' ||"
              " day || ' ' || SUM(n) || ' ' || SUM(amount) AS d FROM (SELECT 'advance' AS kind, * FROM (" +
                  advances + centre_only + ") AS a (epoch, day, n, amount) UNION ALL SELECT 'payout', * FROM (" +
                  payouts + centre_only + ") AS p (epoch, day, n, amount)) AS rows"
              " GROUP BY kind, epoch, day HAVING SUM(n) <> 0) AS days",
              centre);
  }

  // What the head office shows of the centre's books, and the same from the ledger.
  std::string LiveBooks(const std::string& centre = "C1") {
    EXPECT_EQ(Intake(true, centre), Intake(false, centre)) << "the intake summary keeps pace";
    EXPECT_EQ(Vouchers(true, centre), Vouchers(false, centre)) << "the voucher summary keeps pace";
    return Pg("SELECT (SELECT COUNT(*) || ' tickets ' || COALESCE(SUM(net_credited_kes), 0.00)"
              "   FROM live_weigh_ins WHERE centre_code = $1) || ', farmers ' ||"
              " (SELECT COUNT(*) || ' accrued ' || COALESCE(SUM(accrued_earnings_kes), 0.00)"
              "   FROM live_farmers WHERE centre_code = $1)",
              centre);
  }
  std::string LedgerBooks(TCoopDB& db) {
    char text[200];
    std::snprintf(text, sizeof text, "%lld tickets %.2f, farmers %lld accrued %.2f",
                  static_cast<long long>(db.OpenQuery("SELECT COUNT(*) AS v FROM weigh_ins;").Int("v")),
                  TCoopDB::RoundMoney(db.OpenQuery("SELECT TOTAL(net_credited_kes) AS v FROM weigh_ins;").Real("v")),
                  static_cast<long long>(db.OpenQuery("SELECT COUNT(*) AS v FROM farmers;").Int("v")),
                  TCoopDB::RoundMoney(db.OpenQuery("SELECT TOTAL(accrued_earnings_kes) AS v FROM farmers;").Real("v")));
    return text;
  }

  // Every row the head office holds for the centre, whatever its epoch, and its position.
  std::string Everything(const std::string& centre = "C1") {
    std::string text = Pg("SELECT epoch || ' ' || shipped_seq || ' ' || COALESCE(live_epoch, '-')"
                          " || ' ' || waiting FROM centres WHERE centre_code = $1",
                          centre);
    for (const char* table : kShippedTables) {
      const PgResult rows = pg_.Query(std::string("SELECT * FROM ") + table +
                                          " WHERE centre_code = $1 ORDER BY epoch, id",
                                      {centre});
      for (int r = 0; r < rows.Rows(); ++r) {
        text += "\n";
        for (int c = 0; c < rows.Columns(); ++c) text += rows.Text(r, c) + "|";
      }
    }
    return text;
  }

  PgConnection pg_;
};

TEST_F(HeadOfficeShipmentTest, ABatchAppliedTwiceOrResentAfterACrashChangesNothing) {
  const int32_t f1 = AddFarmer("F1"), f2 = AddFarmer("F2");
  AddWeighIn(f1, 10.5);
  AddWeighIn(f2, 7.25);
  std::string error;
  TInputAdvanceRecord advance;
  ASSERT_TRUE(db_.IssueAdvance({.farmer_id = f1, .item_summary = "Dairy meal", .amount_kes = 120.35}, advance, error)) << error;
  TFarmerPayoutRecord payout;
  ASSERT_TRUE(db_.PayoutFarmer({.farmer_id = f2, .ref_code = "PAYREF1"}, payout, error)) << error;
  db_.SwitchShipping(true);

  const TShipment books = db_.ReadShipment(0, 1000);
  ASSERT_EQ(ApplyShipment(pg_, "C1", books), ShipmentOutcome::kApplied);
  const std::string applied = Everything();
  EXPECT_EQ(LiveBooks(), LedgerBooks(db_));
  EXPECT_EQ(ApplyShipment(pg_, "C1", books), ShipmentOutcome::kAlreadyHeld);
  EXPECT_EQ(Everything(), applied);

  // The centre died before it heard the commit: nothing was acknowledged, and postings went on.
  // The batch it reads next overlaps the one applied.
  AddWeighIn(f1, 3);
  const TShipment resent = db_.ReadShipment(0, 1000);
  EXPECT_EQ(resent.first_seq, books.first_seq);
  EXPECT_EQ(ApplyShipment(pg_, "C1", resent), ShipmentOutcome::kApplied);
  EXPECT_EQ(LiveBooks(), LedgerBooks(db_));
  EXPECT_EQ(Pg("SELECT COUNT(*) FROM weigh_ins WHERE centre_code = $1"), "3");
  ASSERT_TRUE(db_.AcknowledgeOutbox(resent.epoch, resent.last_seq));
  ShipAll(db_);
  EXPECT_EQ(LiveBooks(), LedgerBooks(db_));
  EXPECT_EQ(Pg("SELECT shipped_seq || ' ' || waiting FROM centres WHERE centre_code = $1"),
            std::to_string(resent.last_seq) + " 0");
}

TEST_F(HeadOfficeShipmentTest, ARestoredCentreIsShownWholeOnlyOnceItsBooksHaveArrived) {
  const int32_t farmer = AddFarmer("F1");
  AddWeighIn(farmer, 10);
  AddWeighIn(farmer, 20);
  const std::string copy = dir_.path() + "copy.sqlite3";
  std::string error;
  ASSERT_TRUE(SnapshotDatabase(path_, copy, &error)) << error;
  AddWeighIn(farmer, 30);
  db_.SwitchShipping(true);
  ShipAll(db_);
  const std::string old_books = LiveBooks();
  ASSERT_EQ(old_books, LedgerBooks(db_));
  AddWeighIn(farmer, 40);
  const TShipment late = db_.ReadShipment(0, 1000);  // a shipper mid-batch during the restore

  // The restore rewinds the ids: ticket 3 is posted again, for another quantity.
  ASSERT_TRUE(RestoreDatabase(path_, copy, &error)) << error;
  AddWeighIn(farmer, 5);
  const TShipment first = db_.ReadShipment(0, 1);
  ASSERT_EQ(ApplyShipment(pg_, "C1", first), ShipmentOutcome::kApplied);
  EXPECT_EQ(LiveBooks(), old_books);
  EXPECT_EQ(ApplyShipment(pg_, "C1", late), ShipmentOutcome::kRetiredEpoch);
  EXPECT_EQ(LiveBooks(), old_books);

  // Restored again before those books arrived: the half-shipped epoch is dropped for good.
  ASSERT_TRUE(RestoreDatabase(path_, copy, &error)) << error;
  const TShipment next = db_.ReadShipment(0, 1);
  ASSERT_EQ(ApplyShipment(pg_, "C1", next), ShipmentOutcome::kApplied);
  EXPECT_EQ(LiveBooks(), old_books);
  EXPECT_EQ(Pg("SELECT COUNT(*) FROM farmers WHERE centre_code = $1 AND epoch = '" + first.epoch + "'"),
            "0");
  EXPECT_EQ(ApplyShipment(pg_, "C1", first), ShipmentOutcome::kRetiredEpoch);

  ShipAll(db_, 1);
  EXPECT_EQ(LiveBooks(), LedgerBooks(db_));
  EXPECT_EQ(LiveBooks(), "2 tickets 1410.00, farmers 1 accrued 1410.00");
  // Only the live epoch's rows are kept, and a batch of an older one changes nothing.
  EXPECT_EQ(Pg("SELECT COUNT(*) FROM weigh_ins WHERE centre_code = $1"), "2");
  const std::string restored = Everything();
  EXPECT_EQ(ApplyShipment(pg_, "C1", late), ShipmentOutcome::kRetiredEpoch);
  EXPECT_EQ(ApplyShipment(pg_, "C1", first), ShipmentOutcome::kRetiredEpoch);
  EXPECT_EQ(Everything(), restored);
}

TEST_F(HeadOfficeShipmentTest, MoneyAndQuantitiesArriveExactly) {
  struct Case {
    const char* farmer_no;
    double money, quantity;
    const char* money_text;
    const char* quantity_text;
  };
  const Case cases[] = {
      {"F1", 0.1 + 0.2, 0.1 + 0.2, "0.30", "0.30000000000000004"},
      {"F2", -3, -0.25, "-3.00", "-0.25"},
      {"F3", 999999999999.99, 1e12, "999999999999.99", "1000000000000"},
      {"F4", 1234.5, 1.0 / 3, "1234.50", "0.3333333333333333"},
  };
  for (const Case& c : cases) {
    const int32_t id = AddFarmer(c.farmer_no);
    db_.Prepare("UPDATE farmers SET accrued_earnings_kes = :m, total_net_qty = :q WHERE id = :id;")
        .Bind(":m", c.money)
        .Bind(":q", c.quantity)
        .Bind(":id", id)
        .Exec();
  }
  db_.SwitchShipping(true);
  ShipAll(db_, 3);
  for (const Case& c : cases) {
    const PgResult row = pg_.Query(
        "SELECT accrued_earnings_kes, total_net_qty FROM live_farmers WHERE farmer_no = $1",
        {c.farmer_no});
    ASSERT_EQ(row.Rows(), 1) << c.farmer_no;
    EXPECT_EQ(row.Text(0, 0), c.money_text);
    EXPECT_EQ(row.Text(0, 1), c.quantity_text);
  }
  EXPECT_EQ(LiveBooks(), LedgerBooks(db_));
}

TEST_F(HeadOfficeShipmentTest, HostileCentreCodesAndTextAreStoredAsText) {
  const std::string hostile_name = "Robert'); DROP TABLE farmers; -- $1 \\x00 \"Wanjirū\"";
  AddFarmer("F1", "Route 1", 0, hostile_name);
  db_.SwitchShipping(true);
  const std::string centre = "C1'; DELETE FROM centres; --";
  ShipAll(db_, 1000, centre);
  ShipAll(db_, 1000, "$2");
  EXPECT_EQ(pg_.Query("SELECT string_agg(centre_code, ',' ORDER BY centre_code) FROM centres")
                .Text(0, 0),
            "$2," + centre);
  EXPECT_EQ(Pg("SELECT full_name FROM live_farmers WHERE centre_code = $1", centre), hostile_name);

  struct Case {
    std::string code;
    bool valid;
  };
  const Case codes[] = {
      {"NYERI-01", true}, {"a_b", true}, {std::string(32, 'x'), true},
      {"", false}, {std::string(33, 'x'), false}, {"a b", false},
      {"x'y", false}, {"Kirinyagā", false}, {centre, false},
  };
  for (const Case& c : codes) EXPECT_EQ(IsValidCentreCode(c.code), c.valid) << c.code;
}

TEST_F(HeadOfficeShipmentTest, HeartbeatsReportTheBacklogAndAnEmptyCentreGoesLive) {
  db_.SwitchShipping(true);
  ShipAll(db_);  // no books: one empty batch
  EXPECT_EQ(Pg("SELECT (live_epoch = epoch) || ' ' || waiting || ' ' || (last_shipped_at IS NULL)"
               " FROM centres WHERE centre_code = $1"),
            "true 0 true");

  AddWeighIn(AddFarmer("F1"), 10);
  const TShipment first = db_.ReadShipment(0, 1);
  ASSERT_EQ(ApplyShipment(pg_, "C1", first), ShipmentOutcome::kApplied);
  EXPECT_EQ(Pg("SELECT waiting FROM centres WHERE centre_code = $1"), "2");
  // Past the first snapshot, each batch shows as it lands.
  EXPECT_EQ(Pg("SELECT COUNT(*) FROM live_farmers WHERE centre_code = $1"), "1");
  EXPECT_EQ(Pg("SELECT COUNT(*) FROM live_weigh_ins WHERE centre_code = $1"), "0");
}

}  // namespace
}  // namespace zc
