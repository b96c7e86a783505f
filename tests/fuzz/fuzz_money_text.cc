// The ledger's money, number and text helpers and the two escapings on arbitrary numbers and
// text. The first eight bytes are a double (any bit pattern: NaN, infinities, subnormals), the
// rest is text.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/json_text.h"
#include "documents/receipt_formatter.h"
#include "fuzz_check.h"
#include "ledger/coop_db.h"
#include "platform/text.h"

namespace {

using zc::TCoopDB;

// Steps from character to character: a successful IsValidUtf8At leaves the character's length in
// n, which must be at least 1 for the loop to advance. Empty text is valid.
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0, n = 0; i < s.size(); i += n)
    if (!zc::IsValidUtf8At(s, i, &n)) return false;
  return true;
}

void CheckRoundMoney(double x) {
  const double r = TCoopDB::RoundMoney(x);
  // Rounding has already run by here, so NaN, infinities and huge values exercise it too, but the
  // properties are required only of numbers in the ledger's range.
  if (!zc::IsLedgerNumber(x)) return;
  // The second term allows for the coarser spacing of large doubles: at 1e12 it adds 0.001.
  ZC_FUZZ_CHECK(std::fabs(r - x) <= 0.005 + std::fabs(x) * 1e-15, "rounding moves at most half a cent");
  ZC_FUZZ_CHECK(TCoopDB::RoundMoney(r) == r, "rounding twice changes nothing");
}

// "#,##0.00" read back: digits grouped by three, two decimals, the value within half a cent.
void CheckGrouped(std::string_view text, double x) {
  if (!std::isfinite(x)) return;
  std::string_view t = text;
  if (!t.empty() && t[0] == '-') {
    ZC_FUZZ_CHECK(x < 0, "only a negative amount has a minus");
    t.remove_prefix(1);
  }
  const size_t point = t.find('.');
  ZC_FUZZ_CHECK(point != std::string_view::npos && t.size() - point == 3, "exactly two decimals");
  std::string digits;
  for (size_t i = 0; i < point; ++i) {
    // Counting back from the point, every fourth place is a comma. In "8,670.00" the point is at
    // 5, so index 1 gives 4 % 4 = 0 and index 0 gives 5 % 4 = 1, a digit.
    const bool comma_slot = (point - i) % 4 == 0;
    ZC_FUZZ_CHECK(comma_slot ? t[i] == ',' : (t[i] >= '0' && t[i] <= '9'), "grouped by three");
    if (!comma_slot) digits += t[i];
  }
  // A lone zero is allowed, as in "0.00".
  ZC_FUZZ_CHECK(!digits.empty() && (digits.size() == 1 || digits[0] != '0'), "no leading zero");
  // The commas are gone by now, because from_chars would stop at the first one. The minus is gone
  // too, so the comparison below uses the magnitude of x.
  digits += t.substr(point);
  double back = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), back);
  ZC_FUZZ_CHECK(std::fabs(back - std::fabs(x)) <= 0.005 + std::fabs(x) * 1e-15, "reads back");
}

void CheckAmountInWords(double x) {
  const std::string words = TCoopDB::AmountInWords(x);
  ZC_FUZZ_CHECK(words.rfind("Kenya Shillings ", 0) == 0, "begins Kenya Shillings");
  // 21 is the 16 characters of the opening plus the 5 of " Only", so at least one character must
  // stand between them.
  ZC_FUZZ_CHECK(words.size() > 21 && words.compare(words.size() - 5, 5, " Only") == 0, "ends Only");
  ZC_FUZZ_CHECK(words.find("  ") == std::string::npos, "no double blanks");
  for (char c : words)
    ZC_FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '/',
                  "letters, digits, blanks, hyphens and the cents slash only");
  const size_t cents_at = words.find(" and ");
  if (cents_at != std::string::npos) {
    // Skips the five characters of " and "; atoi then stops at the first character that is not a
    // digit. The first " and " in the text must therefore be the one before the cents.
    const int cents = std::atoi(words.c_str() + cents_at + 5);
    ZC_FUZZ_CHECK(cents >= 1 && cents <= 99, "cents from 1 to 99");
  }
}

void CheckPhone(std::string_view text) {
  const std::string phone = TCoopDB::NormalizePhone(text);
  // Text that is not recognised as a phone number may come back merely trimmed; any other result
  // must have the full international form.
  if (phone == zc::Trim(text)) return;
  ZC_FUZZ_CHECK(phone.size() == 13 && phone.rfind("+254", 0) == 0, "+254 and nine digits");
  for (size_t i = 1; i < phone.size(); ++i)
    ZC_FUZZ_CHECK(phone[i] >= '0' && phone[i] <= '9', "digits after the plus");
}

void CheckCode(std::string_view text) {
  const std::string code = TCoopDB::NormalizeCode(text);
  for (char c : code)
    ZC_FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "letters and digits only");
  ZC_FUZZ_CHECK(TCoopDB::NormalizeCode(code) == code, "normalising twice changes nothing");
}

void CheckJsonEscape(std::string_view text) {
  const std::string quoted = "\"" + zc::JsonEscape(text) + "\"";
  // With exceptions off, a parse failure gives a discarded value that the next check can report.
  // The parser rejects malformed UTF-8, so the escaping has to cope with it even though such text
  // need not read back.
  const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  ZC_FUZZ_CHECK(!parsed.is_discarded() && parsed.is_string(), "always a valid JSON string");
  if (IsValidUtf8(text)) ZC_FUZZ_CHECK(parsed.get<std::string>() == text, "valid UTF-8 reads back");
}

void CheckHtmlEscape(std::string_view text) {
  const std::string escaped = zc::TReceiptFormatter::HtmlEscape(text);
  ZC_FUZZ_CHECK(escaped.find_first_of("<>\"") == std::string::npos, "no markup characters");
  // One pass from left to right, never rescanning what it has produced: "&amp;lt;" becomes "&lt;"
  // and not "<".
  std::string back;
  for (size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}})
      if (std::string_view(escaped).substr(i, entity.size()) == entity) {
        back += c;
        i += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) back += escaped[i++];
  }
  ZC_FUZZ_CHECK(back == text, "unescaping gives the text back");
}

void CheckUtf8Prefix(std::string_view text, size_t n) {
  const std::string prefix = zc::Utf8Prefix(text, n);
  ZC_FUZZ_CHECK(text.substr(0, prefix.size()) == prefix, "a prefix");
  // Text shorter than n characters must come back whole.
  ZC_FUZZ_CHECK(zc::Utf8Length(prefix) == std::min(n, zc::Utf8Length(text)), "n characters");
  if (IsValidUtf8(text)) ZC_FUZZ_CHECK(IsValidUtf8(prefix), "never cuts a character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double x = 0;
  // Fewer than eight bytes leave x at 0 and all serve as text.
  if (size >= sizeof x) {
    std::memcpy(&x, data, sizeof x);
    data += sizeof x;
    size -= sizeof x;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CheckRoundMoney(x);
  const std::string kes = TCoopDB::FormatKES(x);
  ZC_FUZZ_CHECK(kes.rfind("KES ", 0) == 0, "begins KES");
  CheckGrouped(std::string_view(kes).substr(4), x);
  const std::string qty = TCoopDB::FormatQty(x, text);
  const std::string unit = zc::Trim(text);
  // The size test comes first so that the subtraction cannot wrap. With an empty unit the result
  // must still end in the blank.
  ZC_FUZZ_CHECK(qty.size() > unit.size() && qty.compare(qty.size() - unit.size() - 1,
                                                        unit.size() + 1, " " + unit) == 0,
                "a blank and the trimmed unit");
  CheckAmountInWords(x);
  CheckPhone(text);
  CheckCode(text);
  CheckJsonEscape(text);
  CheckHtmlEscape(text);
  // The length is that of the remaining text: 120 bytes ask for 20 characters, while under 50
  // bytes the limit is never below the character count.
  CheckUtf8Prefix(text, size % 50);
  return 0;
}
