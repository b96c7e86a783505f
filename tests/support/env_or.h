// A test's setting from the environment (the long form of a randomised test, a fixed seed).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace zc::testing {

// The variable as a whole number, or `fallback` when it is unset or empty.
inline int64_t EnvOr(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

}  // namespace zc::testing
