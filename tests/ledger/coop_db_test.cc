/*
 * Tests the database layer under the ledger: the schema it creates, its constraints, transactions,
 * statement handling and write-ahead log. Most work goes through TCoopDB, while RawConnection
 * opens the same file independently to see what is really on disk or to attempt a checkpoint.
 * Writes follow one pattern: open a WriteTransaction, run the statements, then call Commit;
 * leaving the scope without Commit undoes them.
 */
#include "ledger/coop_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// A second connection to the same file, as another process or a backup would open it.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawConnection() { sqlite3_close(db_); }
  // Returns one column of the result as text, one entry per row, with NULL turned into an empty
  // string. The statement is finalized before returning, so this connection keeps no read open
  // that could itself hold back a checkpoint.
  std::vector<std::string> Column(const std::string& sql, int col = 0) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // SQLite owns this text only until the next step, so it is copied into the vector at once.
      const auto* t = sqlite3_column_text(st, col);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    return out;
  }
  // Runs a full checkpoint; true when no reader blocked it.
  bool CheckpointTruncate() { return Column("PRAGMA wal_checkpoint(TRUNCATE);")[0] == "0"; }

 private:
  sqlite3* db_ = nullptr;
};

// A missing file counts as size 0. The log file may be either emptied or deleted when a database
// closes, and the tests accept both. The error_code overload keeps a missing file from throwing.
std::uintmax_t FileSizeOrZero(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Does not commit, so it takes part in whatever transaction the caller has open. Only the number
// varies, because it is the column that must be unique; the amounts are left to their defaults.
void InsertFarmer(TCoopDB& db, const std::string& no) {
  db.Prepare(
        "INSERT INTO farmers (farmer_no, full_name, phone, route_zone, bank_mpesa_info,"
        " created_at) VALUES (:fn, 'Name', '', '', '', '2026-01-01 00:00:00');")
      .Bind(":fn", no)
      .Exec();
}

// The table name becomes part of the SQL text, since a name cannot be bound as a parameter.
int64_t CountRows(TCoopDB& db, const std::string& table) {
  return db.OpenQuery("SELECT COUNT(*) AS cnt FROM " + table + ";").Int("cnt");
}

class CoopDbTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Built from dir_, which must therefore stay declared before it; members are also destroyed in
  // reverse, so the folder goes last. The data folder does not exist yet, and opening the database
  // has to create it.
  std::string path_ = dir_.path() + "data/zarvo_coop.sqlite3";
};

TEST_F(CoopDbTest, FreshStartCreatesFolderFileAndTheEightTables) {
  { TCoopDB db(path_); }
  ASSERT_TRUE(fs::exists(path_));
  RawConnection raw(path_);
  // Names are compared in order, so a column that is added, renamed or moved in the schema must be
  // changed here as well.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"coop_settings",
       {"id", "coop_name", "coop_type", "tagline", "address_line", "phone_email",
        "coop_reg_info", "paybill_bank_info", "produce_name", "unit_name", "unit_short",
        "quality_metric_label", "levy_label", "route_zone_label", "base_rate_kes",
        "levy_per_unit_kes", "max_advance_pct", "receipt_footer", "logo_data_uri",
        "brand_color", "sign1_title", "sign2_title", "sign3_title"}},
      {"farmers",
       {"id", "farmer_no", "full_name", "phone", "route_zone", "bank_mpesa_info", "shares_kes",
        "total_net_qty", "accrued_earnings_kes", "open_advances_kes", "created_at"}},
      {"weigh_ins",
       {"id", "ticket_no", "farmer_id", "delivery_date", "session_name", "quality_grade",
        "quality_metric", "gross_weight", "tare_weight", "net_qty", "rate_per_unit_kes",
        "gross_value_kes", "levy_kes", "net_credited_kes", "cumulative_qty_after",
        "accrued_after_kes", "notes", "created_at"}},
      {"input_advances",
       {"id", "voucher_no", "farmer_id", "advance_kind", "item_summary", "ref_code",
        "amount_kes", "open_advances_after_kes", "accrued_at_issue_kes", "created_at"}},
      {"farmer_payouts",
       {"id", "voucher_no", "farmer_id", "payment_mode", "ref_code", "gross_accrued_kes",
        "advances_recovered_kes", "share_retained_kes", "net_paid_kes", "shares_after_kes",
        "open_advances_after_kes", "notes", "created_at"}},
      {"mpesa_unmatched",
       {"id", "ref_code", "sender_phone", "sender_name", "acct_hint", "amount_kes", "tx_time",
        "status"}},
      {"route_intakes",
       {"id", "intake_date", "session_shift", "route_name", "transporter_name",
        "route_weighed_kg", "plant_received_kg", "variance_kg", "shrinkage_pct", "rate_per_kg",
        "transporter_pay_kes", "status"}},
      {"bonus_runs",
       {"id", "run_date", "period_label", "bonus_rate_per_kg", "eligible_farmers", "total_kg",
        "total_bonus_kes", "notes"}},
  };
  for (const auto& [table, columns] : expected)
    EXPECT_EQ(raw.Column("PRAGMA table_info(" + table + ");", 1), columns) << table;
  // Write-ahead logging is recorded in the file itself, which is why a connection that never asked
  // for it reports it too.
  EXPECT_EQ(raw.Column("PRAGMA journal_mode;")[0], "wal");
  // Defaults that the ledger relies on.
  EXPECT_EQ(raw.Column("SELECT dflt_value FROM pragma_table_info('mpesa_unmatched')"
                       " WHERE name = 'status';")[0],
            "'OPEN'");
}

TEST_F(CoopDbTest, RestartKeepsDataAndSchema) {
  {
    // The inner scope closes this connection before the file is opened again, so the row must come
    // from disk.
    TCoopDB db(path_);
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F0104");
    txn.Commit();
  }
  TCoopDB db(path_);
  EXPECT_EQ(CountRows(db, "farmers"), 1);
  EXPECT_EQ(db.OpenQuery("SELECT farmer_no FROM farmers;").Text("farmer_no"), "F0104");
}

TEST_F(CoopDbTest, ConstraintsRejectDuplicatesAndStrayRows) {
  TCoopDB db(path_);
  {
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F1");
    // A valid weigh-in for the first farmer, id 1. The refused statements below copy it and change
    // one thing at a time.
    db.Prepare(
          "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
          " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
          " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
          " notes, created_at) VALUES ('WGH-1', 1, '', '', '', '', 1, 0, 1, 1, 1, 0, 1, 1, 1,"
          " '', '');")
        .Exec();
    txn.Commit();
  }
  // Each statement breaks one rule: a repeated farmer number, ticket, voucher or reference, a
  // farmer that does not exist, or a second settings row. The copies select NULL as the id, so
  // that they get a new one and the ticket number is what clashes. SQLite checks foreign keys only
  // on connections that switch it on, so the row for farmer 99 also shows that TCoopDB does.
  const char* refused[] = {
      "INSERT INTO farmers (farmer_no, full_name, phone, route_zone, bank_mpesa_info, created_at)"
      " VALUES ('F1', '', '', '', '', '');",
      "INSERT INTO weigh_ins SELECT NULL, ticket_no, farmer_id, delivery_date, session_name,"
      " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
      " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
      " notes, created_at FROM weigh_ins;",
      "INSERT INTO weigh_ins SELECT NULL, 'WGH-2', 99, delivery_date, session_name,"
      " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
      " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
      " notes, created_at FROM weigh_ins;",  // unknown farmer
      "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary, ref_code,"
      " amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at)"
      " VALUES ('V', 1, '', '', '', 1, 1, 1, ''), ('V', 1, '', '', '', 1, 1, 1, '');",
      "INSERT INTO farmer_payouts (voucher_no, farmer_id, payment_mode, ref_code,"
      " gross_accrued_kes, advances_recovered_kes, share_retained_kes, net_paid_kes,"
      " shares_after_kes, open_advances_after_kes, notes, created_at)"
      " VALUES ('P', 1, '', '', 1, 0, 0, 1, 0, 0, '', ''), ('P', 1, '', '', 1, 0, 0, 1, 0, 0, '', '');",
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
      " tx_time) VALUES ('R1', '', '', '', 1, ''), ('R1', '', '', '', 1, '');",
      "INSERT INTO coop_settings (id, coop_name, coop_type, tagline, address_line, phone_email,"
      " coop_reg_info, paybill_bank_info, produce_name, unit_name, unit_short,"
      " quality_metric_label, levy_label, route_zone_label, receipt_footer, logo_data_uri,"
      " brand_color, sign1_title, sign2_title, sign3_title) VALUES (2, '', '', '', '', '', '',"
      " '', '', '', '', '', '', '', '', '', '', '', '', '');",
  };
  for (const char* sql : refused) {
    // A new transaction for each statement, rolled back at the end of the pass, so that one
    // refusal cannot affect the next.
    TCoopDB::WriteTransaction txn(db);
    EXPECT_THROW(db.Prepare(sql).Exec(), SqliteError) << sql;
  }
  EXPECT_EQ(CountRows(db, "farmers"), 1);
  EXPECT_EQ(CountRows(db, "weigh_ins"), 1);
  // The inserts with two rows must not leave their first row behind, although that one was valid
  // by itself.
  EXPECT_EQ(CountRows(db, "input_advances") + CountRows(db, "farmer_payouts") +
                CountRows(db, "mpesa_unmatched"),
            0);
}

TEST_F(CoopDbTest, AnOperationThatFailsPartWayLeavesNothing) {
  TCoopDB db(path_);
  // The exception leaves the lambda before Commit, so the transaction's destructor has to undo the
  // first insert.
  auto failing_operation = [&] {
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F1");
    InsertFarmer(db, "F1");  // UNIQUE violation after a successful first statement
    txn.Commit();
  };
  EXPECT_THROW(failing_operation(), SqliteError);
  EXPECT_EQ(CountRows(db, "farmers"), 0);

  // The same with an exception that does not come from SQLite: the rollback depends on leaving the
  // scope, not on the kind of error.
  auto refused_operation = [&] {
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F2");
    throw std::runtime_error("refused");
  };
  EXPECT_THROW(refused_operation(), std::runtime_error);
  EXPECT_EQ(CountRows(db, "farmers"), 0);

  // The connection is usable again and commits normally.
  TCoopDB::WriteTransaction txn(db);
  InsertFarmer(db, "F3");
  txn.Commit();
  EXPECT_EQ(CountRows(db, "farmers"), 1);
}

TEST_F(CoopDbTest, ReadsLeaveNoTransactionOpenBehindThem) {
  TCoopDB db(path_);
  {
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F1");
    txn.Commit();
  }
  RawConnection other(path_);
  {
    // The query is already on its first row here, and the unfinished statement holds a read
    // snapshot until it is destroyed at the end of the block.
    TCoopDB::Query open_read = db.OpenQuery("SELECT * FROM farmers;");
    ASSERT_FALSE(open_read.Eof());
    // While a read is open it pins the log, so the test can see the difference.
    EXPECT_FALSE(other.CheckpointTruncate());
  }
  // CountRows gives up its query before it returns, so this read must not hold back the checkpoint
  // on the next line.
  EXPECT_EQ(CountRows(db, "farmers"), 1);
  EXPECT_TRUE(other.CheckpointTruncate());
  // A checkpoint in TRUNCATE mode cuts the log to zero bytes once its content is in the main file.
  EXPECT_EQ(FileSizeOrZero(path_ + "-wal"), 0u);
}

TEST_F(CoopDbTest, CloseLeavesAnEmptyWriteAheadLog) {
  {
    TCoopDB db(path_);
    // Enough commits to keep the checkpoint thread busy when the close comes.
    for (int i = 0; i < 1500; ++i) {
      TCoopDB::WriteTransaction txn(db);
      InsertFarmer(db, std::to_string(i));
      txn.Commit();
    }
    // The log must hold something just before the close, or the check after it would prove
    // nothing.
    EXPECT_GT(FileSizeOrZero(path_ + "-wal"), 0u);
  }
  EXPECT_EQ(FileSizeOrZero(path_ + "-wal"), 0u);
}

TEST_F(CoopDbTest, SameStatementNestedGetsItsOwnHandle) {
  TCoopDB db(path_);
  {
    TCoopDB::WriteTransaction txn(db);
    InsertFarmer(db, "F1");
    InsertFarmer(db, "F2");
    txn.Commit();
  }
  const std::string sql = "SELECT farmer_no FROM farmers ORDER BY id;";
  // Both queries have the same text and are open at once. If they shared one prepared statement,
  // opening the second would restart the first, and moving one would move the other.
  TCoopDB::Query outer = db.OpenQuery(sql);
  TCoopDB::Query inner = db.OpenQuery(sql);
  EXPECT_EQ(outer.Text("farmer_no"), "F1");
  EXPECT_EQ(inner.Text("farmer_no"), "F1");
  // Moves the outer query on while the inner one is still open; it must reach F2 at its own pace.
  outer.Next();
  EXPECT_EQ(outer.Text("farmer_no"), "F2");
}

TEST_F(CoopDbTest, OpeningSomethingThatIsNotADatabaseRaises) {
  // Made by hand, because the stray file has to be in place before TCoopDB gets a chance to create
  // the folder.
  fs::create_directories(dir_.path() + "data");
  { std::ofstream(path_) << std::string(4096, 'x'); }
  // SQLite does not look at a file's content when it opens it, so the error appears only once the
  // constructor first uses the database.
  EXPECT_THROW(TCoopDB db(path_), SqliteError);
}

}  // namespace
}  // namespace zc
