/*
 * Formats instants as local time and checks written dates. The three Local functions go through
 * FormatNow, each reading the clock anew, so two calls around midnight can disagree on the day.
 */
#include "platform/local_time.h"

#include <chrono>
#include <ctime>
#include <string>

namespace zc {

namespace {
std::string FormatNow(const char* pattern) { return FormatLocalTime(std::time(nullptr), pattern); }
}  // namespace

std::string FormatLocalTime(std::time_t when, const char* pattern) {
  std::tm tm{};
  // Writes into the caller's tm, where localtime would share a static one between threads.
  localtime_r(&when, &tm);
  char buf[64];
  // A text that does not fit in the buffer gives n = 0, hence an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string LocalTimestamp() { return FormatNow("%Y-%m-%d %H:%M:%S"); }
std::string LocalDate() { return FormatNow("%Y-%m-%d"); }
std::string LocalYear() { return FormatNow("%Y"); }

bool IsIsoDate(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  // Once these are known to be digits, stoi cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  const int year = std::stoi(std::string(t.substr(0, 4)));
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes kDays, where February has 29 days.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // 2000 and 2024 are leap years, 1900 is not, so "1900-02-29" is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day <= 28 || leap;
}

}  // namespace zc
