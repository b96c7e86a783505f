// Local wall-clock texts used for ledger timestamps and document dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zc {

// Milliseconds since the Unix epoch, by the system clock.
int64_t UnixMillis();
std::string LocalTimestamp();  // "yyyy-mm-dd hh:nn:ss"
std::string LocalDate();       // "yyyy-mm-dd"
std::string LocalYear();       // "yyyy"
// The instant in local time through a strftime pattern ("%Y-%m-%d %H:%M:%S").
std::string FormatLocalTime(std::time_t when, const char* pattern);

// Whether text is a calendar date written "yyyy-mm-dd".
bool IsIsoDate(std::string_view text);

}  // namespace zc
