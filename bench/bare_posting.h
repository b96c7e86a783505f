// The physical baselines of the ledger benchmarks: a raw SQLite connection with the ledger's
// connection settings doing nothing but the statements any posting must run (UPDATE the farmer,
// INSERT the row, COMMIT). Not thread-safe.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zc::bench {

class RawLedger {
 public:
  explicit RawLedger(const std::string& path);
  ~RawLedger();
  sqlite3_stmt* Prepare(const char* sql);
  void Run(sqlite3_stmt* statement);

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

class BareWeighIn {
 public:
  explicit BareWeighIn(RawLedger& raw);
  // Posts ticket number n for the farmer.
  void Post(int64_t n, int farmer_id);

 private:
  RawLedger& raw_;
  sqlite3_stmt *begin_, *update_, *insert_, *commit_;
};

class BareAdvance {
 public:
  explicit BareAdvance(RawLedger& raw);
  void Post(int64_t n, int farmer_id);

 private:
  RawLedger& raw_;
  sqlite3_stmt *begin_, *update_, *insert_, *commit_;
};

}  // namespace zc::bench
