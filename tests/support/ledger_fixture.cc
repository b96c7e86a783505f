/*
 * Sets up test ledgers through the same TCoopDB calls the tests exercise, then reads back what was
 * written. Queries go through the test's own db_, while failures are injected by a second SQLite
 * connection to the same file. The totals check compares db_ with another TCoopDB opened on that
 * file. An injected failure lives in the file as a trigger, so it lasts until it is removed.
 */
#include "support/ledger_fixture.h"

#include <sqlite3.h>

namespace zc::testing {

namespace {

// ASSERT_EQ returns from this helper alone: when the file can't be opened the SQL is skipped, the
// test is marked failed and the caller carries on.
void ExecOnOtherConnection(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  // The message stays null when the statement succeeds; sqlite3_free accepts null, so both
  // outcomes end here.
  sqlite3_free(message);
  sqlite3_close(raw);
}

}  // namespace

// The separator goes before each entry but the first: entries (t, 1) and (t, 2) give "t:1 t:2",
// and no entries give an empty string.
std::string OutboxText(TCoopDB& db, int64_t after_seq) {
  std::string text;
  for (const TOutboxEntry& e : db.ReadOutbox(after_seq, 10000).entries)
    text += (text.empty() ? "" : " ") + e.table_name + ":" + std::to_string(e.row_id);
  return text;
}

// Members are built in declaration order, dir_, path_, db_, each needing the one before;
// destruction runs backwards, so the database closes before its folder object goes.
LedgerTest::LedgerTest() : path_(dir_.path() + "data/zarvo_coop.sqlite3"), db_(path_) {}

int32_t AddFarmerTo(TCoopDB& db, const std::string& farmer_no, const std::string& route_zone,
                    double initial_shares, const std::string& name) {
  // EXPECT_TRUE does not stop the test, so a refused farmer still returns an id, 0 unless
  // SaveFarmer changed it.
  int32_t id = 0;
  std::string error;
  EXPECT_TRUE(db.SaveFarmer({.farmer_no = farmer_no,
                              .full_name = name,
                              .phone = "0712 345 678",
                              .route_zone = route_zone,
                              .bank_mpesa_info = "M-Pesa",
                              .initial_shares_kes = initial_shares},
                             id, error))
      << error;
  return id;
}

TWeighInRecord AddWeighInTo(TCoopDB& db, int32_t farmer_id, double gross, double tare,
                            const std::string& grade, const std::string& session,
                            const std::string& date) {
  TWeighInRecord record;
  std::string error;
  EXPECT_TRUE(db.RecordWeighIn({.farmer_id = farmer_id,
                                 .delivery_date = date,
                                 .session_name = session,
                                 .quality_grade = grade,
                                 .gross_weight = gross,
                                 .tare_weight = tare},
                                record, error))
      << error;
  return record;
}

// The three readers fetch the column named "v", so the SQL must alias its value, as in "SELECT
// COUNT(*) AS v FROM ...".
double LedgerTest::QueryReal(const std::string& sql) { return db_.OpenQuery(sql).Real("v"); }
int64_t LedgerTest::QueryInt(const std::string& sql) { return db_.OpenQuery(sql).Int("v"); }
std::string LedgerTest::QueryText(const std::string& sql) { return db_.OpenQuery(sql).Text("v"); }

// The trigger fires on every matching statement until it is dropped. ABORT undoes that statement
// but leaves an open transaction open, so rolling back the earlier steps is left to the code under
// test. The trigger's name is fixed: inject one failure at a time.
void LedgerTest::InjectFailure(const std::string& statement, const std::string& table) {
  ExecOnOtherConnection(path_, "CREATE TRIGGER injected_failure BEFORE " + statement + " ON " +
                                   table + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
}

// IF EXISTS lets this be called even when nothing was injected.
void LedgerTest::RemoveInjectedFailure() {
  ExecOnOtherConnection(path_, "DROP TRIGGER IF EXISTS injected_failure;");
}

void LedgerTest::ExpectTotalsMatchTables() {
  const TCoopTotals running = db_.LoadTotals();
  TCoopDB fresh(path_);
  const TCoopTotals scanned = fresh.LoadTotals();
  // Equality is exact, with no tolerance, so even a last-digit drift in a running sum fails the
  // test.
  EXPECT_EQ(running.totalNetProduceQty, scanned.totalNetProduceQty);
  EXPECT_EQ(running.totalGrossProduceKES, scanned.totalGrossProduceKES);
  EXPECT_EQ(running.totalCoopLevyKES, scanned.totalCoopLevyKES);
  EXPECT_EQ(running.totalAccruedUnpaidKES, scanned.totalAccruedUnpaidKES);
  EXPECT_EQ(running.totalOpenAdvancesKES, scanned.totalOpenAdvancesKES);
  EXPECT_EQ(running.totalAdvancesIssuedKES, scanned.totalAdvancesIssuedKES);
  EXPECT_EQ(running.totalFarmerPaidOutKES, scanned.totalFarmerPaidOutKES);
  EXPECT_EQ(running.totalSharesHeldKES, scanned.totalSharesHeldKES);
  EXPECT_EQ(running.farmerCount, scanned.farmerCount);
  EXPECT_EQ(running.weighInCount, scanned.weighInCount);
  EXPECT_EQ(running.advanceCount, scanned.advanceCount);
  EXPECT_EQ(running.payoutCount, scanned.payoutCount);
  EXPECT_EQ(running.unmatchedMpesaCount, scanned.unmatchedMpesaCount);
  EXPECT_EQ(running.routeIntakeCount, scanned.routeIntakeCount);
  EXPECT_EQ(running.varianceAlertCount, scanned.varianceAlertCount);
  EXPECT_EQ(running.bonusRunCount, scanned.bonusRunCount);
  EXPECT_EQ(running.totalBonusDeclaredKES, scanned.totalBonusDeclaredKES);
}

}  // namespace zc::testing
