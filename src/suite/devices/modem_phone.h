// The number a GSM modem dials for a recipient typed in the Kenyan way or in international form.
// It differs from the ledger's NormalizePhone on purpose: a modem needs the leading "+" of
// international form and takes any other digit string as already international. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// The digits of the text as "+" and an international number: "0" and nine digits and bare
// nine-digit numbers starting with 7 or 1 become "+254..."; "" when the text has no digits.
std::string NormalisePhone(std::string_view text);

}  // namespace zc
