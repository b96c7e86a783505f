// Paystack payment references: "MERCH_" + local time "yyyymmddhhnnss" + "_" + a suffix from 100
// to 998. The suffix comes from the system's CSPRNG and is never one already given out in the
// same second, so two charges started together never share a reference. Safe from any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace zc {

class PaymentReferences {
 public:
  static constexpr int kFirstSuffix = 100;
  static constexpr int kLastSuffix = 998;
  static constexpr int kSuffixes = kLastSuffix - kFirstSuffix + 1;

  // A reference for the instant `now`; when every suffix of that second is taken, the next
  // second's. Raises std::runtime_error when the random source fails.
  std::string Next(std::time_t now);

 private:
  std::mutex mutex_;
  std::time_t second_ = 0;             // the second of the suffixes in `taken_`
  std::bitset<kSuffixes> taken_;       // suffixes given out in that second
};

// A uniform random integer from 0 to count - 1 drawn from the CSPRNG. REQUIRES: count > 0.
// Raises std::runtime_error when the random source fails.
uint32_t RandomBelow(uint32_t count);

}  // namespace zc
