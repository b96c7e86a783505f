#include "platform/local_time.h"

#include <ctime>

namespace zc {

namespace {
std::string FormatNow(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string LocalTimestamp() { return FormatNow("%Y-%m-%d %H:%M:%S"); }
std::string LocalDate() { return FormatNow("%Y-%m-%d"); }
std::string LocalYear() { return FormatNow("%Y"); }

}  // namespace zc
