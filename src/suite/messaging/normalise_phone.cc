/*
 * Turns typed phone text into "+" and digits, adding 254 to local numbers: "0712 345 678" gives
 * "+254712345678".
 */
#include "suite/messaging/normalise_phone.h"

#include "platform/text.h"

namespace zc {

std::string NormalisePhone(std::string_view text) {
  const std::string digits = DigitsOnly(text);
  if (digits.empty()) return "";
  if (digits.size() == 10 && digits[0] == '0') return "+254" + digits.substr(1);
  if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1')) return "+254" + digits;
  return "+" + digits;
}

}  // namespace zc
