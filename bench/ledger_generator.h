// Builds a ledger file of a given size quickly, for benchmarks and scale tests: direct inserts
// in large transactions, with every balance consistent with the rows (a farmer's quantity and
// accrued earnings are the sums of its tickets less its payouts, its open advances the sum of its
// advances less what payouts recovered).
#pragma once

#include <cstdint>
#include <string>

namespace zc::bench {

struct LedgerSize {
  int64_t farmers = 26000;
  int64_t weigh_ins = 0;
  int64_t advances = 0;
  int64_t payouts = 0;
};

// Creates (or replaces) the ledger at db_path.
void GenerateLedger(const std::string& db_path, const LedgerSize& size);

// A generated ledger of that size, built once and kept under the system's temporary folder;
// returns a fresh copy at db_path so a benchmark can write to it.
void CopyOfGeneratedLedger(const std::string& db_path, const LedgerSize& size);

// Farmer numbers of generated ledgers: "F00001" upward.
std::string GeneratedFarmerNo(int64_t index);

}  // namespace zc::bench
