// The values the payment routes send and reply with: the range of amounts accepted, the minor
// units Paystack takes, the two-decimal text PayPal and the replies use, and the JSON strings of
// replies written member by member. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zc {

// The largest amount a merchant payment may ask for.
inline constexpr double kMaxMerchantAmount = 10000000;

// Whether the amount may be charged: a finite number above 0 and at most kMaxMerchantAmount.
// Checked before any conversion (a huge value times 100 does not fit an integer).
bool IsChargeableAmount(double amount);
// The amount times 100, rounded to the nearest integer with halves to even (12.345 gives 1234,
// 12.355 gives 1236). REQUIRES: IsChargeableAmount(amount).
int64_t MinorUnits(double amount);
// "0.00": exactly two decimals and a point, whatever the process locale.
std::string TwoDecimals(double value);
// The text as a JSON string: quotes around the JsonEscape of it.
std::string JsonQuoted(std::string_view text);

}  // namespace zc
