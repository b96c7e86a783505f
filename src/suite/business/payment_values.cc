/*
 * Checks payment amounts and formats them and text for output.
 */
#include "suite/business/payment_values.h"

#include <charconv>
#include <cmath>

#include "api/json_text.h"

namespace zc {

bool IsChargeableAmount(double amount) {
  // NaN and infinities are refused before the range test.
  return std::isfinite(amount) && amount > 0 && amount <= kMaxMerchantAmount;
}

// Rounds because 19.99 * 100.0 falls just below 1999, which a bare cast would cut to 1998.
int64_t MinorUnits(double amount) { return static_cast<int64_t>(std::nearbyint(amount * 100.0)); }

std::string TwoDecimals(double value) {
  char text[400];  // the largest double has 309 integer digits
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  AppendJsonEscaped(quoted, text);
  quoted += '"';
  return quoted;
}

}  // namespace zc
