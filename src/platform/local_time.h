// Local wall-clock texts used for ledger timestamps and document dates.
#pragma once

#include <string>

namespace zc {

std::string LocalTimestamp();  // "yyyy-mm-dd hh:nn:ss"
std::string LocalDate();       // "yyyy-mm-dd"
std::string LocalYear();       // "yyyy"

}  // namespace zc
