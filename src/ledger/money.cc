// The ledger's money and text rules: rounding, KES and quantity texts, amounts in words, phone
// numbers and codes. Stateless.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "ledger/coop_db.h"
#include "platform/text.h"

namespace zc {

namespace {

// "#,##0.00" with fixed separators; "-" only when the printed amount is not zero.
std::string FormatGrouped(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char digits[400];  // the largest double has 309 integer digits
  const double magnitude = std::fabs(value);
  auto result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 2);
  const std::string plain(digits, result.ptr);
  const size_t point = plain.find('.');
  std::string grouped;
  for (size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) grouped += ',';
    grouped += plain[i];
  }
  grouped += plain.substr(point);
  const bool negative = value < 0 && grouped.find_first_not_of("0.,") != std::string::npos;
  return negative ? "-" + grouped : grouped;
}

constexpr const char* kOnes[] = {"",        "One",     "Two",       "Three",    "Four",
                                 "Five",    "Six",     "Seven",     "Eight",    "Nine",
                                 "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                 "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
constexpr const char* kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Words for 0 < n < 2000 ("Nineteen Hundred Ninety-Nine" for 1999).
std::string SmallWords(uint64_t n) {
  std::string text;
  if (n >= 100) {
    text = std::string(kOnes[n / 100]) + " Hundred";
    n %= 100;
    if (n > 0) text += ' ';
  }
  if (n >= 20) {
    text += kTens[n / 10];
    if (n % 10 > 0) text += std::string("-") + kOnes[n % 10];
  } else if (n > 0) {
    text += kOnes[n];
  }
  return text;
}

// Words for whole > 0 in groups of millions, thousands and the rest. A millions group from 2000
// upward (two thousand million shillings and more) is named in thousands of millions, for
// example "Two Thousand Five Hundred Million".
std::string WholeWords(uint64_t whole) {
  const uint64_t millions = whole / 1000000, thousands = (whole / 1000) % 1000, rest = whole % 1000;
  std::string text;
  const auto append = [&text](const std::string& part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (millions > 0) append((millions < 2000 ? SmallWords(millions) : WholeWords(millions)) + " Million");
  if (thousands > 0) append(SmallWords(thousands) + " Thousand");
  if (rest > 0) append(SmallWords(rest));
  return text;
}

}  // namespace

double TCoopDB::RoundMoney(double value) { return std::nearbyint(value * 100.0) / 100.0; }

std::string TCoopDB::FormatKES(double amount) { return "KES " + FormatGrouped(amount); }

std::string TCoopDB::FormatQty(double quantity, std::string_view unit) {
  return FormatGrouped(quantity) + " " + Trim(unit);
}

std::string TCoopDB::AmountInWords(double amount) {
  double a = std::fabs(amount);
  // Beyond every ledger amount (and beyond what uint64 holds) the words would be meaningless.
  if (!(a < 1e15)) a = 0;
  uint64_t whole = static_cast<uint64_t>(a + 0.0001);
  int64_t cents = std::llrint((a - static_cast<double>(whole)) * 100.0);
  if (cents == 100) {
    ++whole;
    cents = 0;
  }
  const std::string words = whole == 0 ? "Zero" : WholeWords(whole);
  if (cents >= 1) return "Kenya Shillings " + words + " and " + std::to_string(cents) + "/100 Only";
  return "Kenya Shillings " + words + " Only";
}

std::string TCoopDB::NormalizePhone(std::string_view phone) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 12 && StartsWith(digits, "254")) return "+" + digits;
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  return Trim(phone);
}

std::string TCoopDB::NormalizeCode(std::string_view text) {
  std::string code;
  for (char c : UpperAscii(text))
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) code += c;
  return code;
}

}  // namespace zc
