#include "suite/business/payment_reference.h"

#include <openssl/rand.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/local_time.h"

namespace zc {

uint32_t RandomBelow(uint32_t count) {
  // Values from `limit` up would favour the low results; they are drawn again.
  const uint32_t limit = std::numeric_limits<uint32_t>::max() - std::numeric_limits<uint32_t>::max() % count;
  while (true) {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      throw std::runtime_error("The system's random source failed.");
    if (value < limit) return value % count;
  }
}

std::string PaymentReferences::Next(std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A reference may run one second ahead (all suffixes of the second taken): that second stays
  // in use until the clock reaches it.
  if (now > second_ || now < second_ - 1) {
    second_ = now;
    taken_.reset();
  }
  if (taken_.all()) {
    ++second_;
    taken_.reset();
  }
  std::vector<int> free;
  free.reserve(kSuffixes);
  for (int i = 0; i < kSuffixes; ++i)
    if (!taken_[i]) free.push_back(i);
  const int pick = free[RandomBelow(static_cast<uint32_t>(free.size()))];
  taken_.set(pick);
  return "MERCH_" + FormatLocalTime(second_, "%Y%m%d%H%M%S") + "_" + std::to_string(kFirstSuffix + pick);
}

}  // namespace zc
