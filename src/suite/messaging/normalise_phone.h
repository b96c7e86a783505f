// The suite's phone rule for modem and mobile-money recipients. It differs from the ledger's
// NormalizePhone on purpose: any other run of digits becomes "+" and the digits, and text
// without digits becomes "" (the recipient is skipped). Stateless.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// From the decimal digits of `text`: "0" + 9 digits and 9 digits starting "7" or "1" become
// "+254" + the last 9; 12 digits starting "254" get a "+"; other digits get a "+"; none give "".
std::string NormalisePhone(std::string_view text);

}  // namespace zc
