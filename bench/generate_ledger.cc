// Writes a generated ledger of the given size (a copy of the cached one when it was built
// before), for scale tests by hand and the page-load benchmark:
//   build/bench/bench_generate_ledger <db path> [farmers] [weigh-ins] [advances] [payouts]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ledger_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <db path> [farmers] [weigh-ins] [advances] [payouts]\n", argv[0]);
    return 2;
  }
  zc::bench::LedgerSize size;
  if (argc > 2) size.farmers = std::atoll(argv[2]);
  if (argc > 3) size.weigh_ins = std::atoll(argv[3]);
  if (argc > 4) size.advances = std::atoll(argv[4]);
  if (argc > 5) size.payouts = std::atoll(argv[5]);
  const auto t0 = std::chrono::steady_clock::now();
  zc::bench::CopyOfGeneratedLedger(argv[1], size);
  std::printf("generated in %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
