// A fresh ledger in a temporary folder for each test, with small helpers for the common setup
// and for checking what the ledger wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ledger/coop_db.h"
#include "support/temp_dir.h"

namespace zc::testing {

// The outbox's entries after `after_seq` as "table:id table:id ...".
std::string OutboxText(TCoopDB& db, int64_t after_seq = 0);

// Registers a farmer in `db` (the test fails when refused) and returns its id.
int32_t AddFarmerTo(TCoopDB& db, const std::string& farmer_no, const std::string& route_zone = "Route 1",
                    double initial_shares = 0, const std::string& name = "Test Farmer");
// Posts a weigh-in in `db` with the dairy defaults (the test fails when refused).
TWeighInRecord AddWeighInTo(TCoopDB& db, int32_t farmer_id, double gross, double tare = 0,
                            const std::string& grade = "GRADE_A",
                            const std::string& session = "Morning AM", const std::string& date = "");

class LedgerTest : public ::testing::Test {
 protected:
  LedgerTest();

  // AddFarmerTo and AddWeighInTo on this test's ledger.
  int32_t AddFarmer(const std::string& farmer_no, const std::string& route_zone = "Route 1",
                    double initial_shares = 0, const std::string& name = "Test Farmer") {
    return AddFarmerTo(db_, farmer_no, route_zone, initial_shares, name);
  }
  TWeighInRecord AddWeighIn(int32_t farmer_id, double gross, double tare = 0,
                            const std::string& grade = "GRADE_A",
                            const std::string& session = "Morning AM",
                            const std::string& date = "") {
    return AddWeighInTo(db_, farmer_id, gross, tare, grade, session, date);
  }

  // A single value read straight from the file.
  double QueryReal(const std::string& sql);
  int64_t QueryInt(const std::string& sql);
  std::string QueryText(const std::string& sql);

  // Makes the next `statement` ("INSERT" or "UPDATE") on `table` fail, through a trigger
  // created by another connection, to prove that an operation failing part-way leaves nothing.
  void InjectFailure(const std::string& statement, const std::string& table);
  void RemoveInjectedFailure();

  // The running totals must equal what a fresh scan of the tables gives.
  void ExpectTotalsMatchTables();

  TempDir dir_;
  std::string path_;
  TCoopDB db_;
};

}  // namespace zc::testing
