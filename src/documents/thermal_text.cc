// The 42-column thermal ticket of a weigh-in and its line functions. Columns are counted in
// UTF-8 characters, so a cut never splits a character and never shortens a name early.
#include <algorithm>

#include "documents/receipt_formatter.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr size_t kWidth = TReceiptFormatter::kThermalWidth;
constexpr size_t kPairValueWidth = 22;
constexpr size_t kMinLabelWidth = 4;
// A wrapped line breaks at the last space between this column and the full width.
constexpr size_t kFirstWrapColumn = 13;

const std::string kDashRule(kWidth, '-');
const std::string kDoubleRule(kWidth, '=');

// The byte offset at which each character of s begins.
std::vector<size_t> CharOffsets(std::string_view s) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < s.size(); i += Utf8CharLength(s, i)) offsets.push_back(i);
  return offsets;
}

// The text with every control character (a line feed, a tab, the escape that starts a printer
// command) made a blank, so that each ticket line reaches the printer as one line of plain
// characters whatever a farmer's name or a setting holds.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// A deduction: the amount text with "-" in front.
std::string Deducted(std::string_view amount) {
  std::string text = "-";
  text += amount;
  return text;
}

}  // namespace

std::string TReceiptFormatter::ThermalCenter(std::string_view text) {
  std::string line = Trim(Printable(text));
  const size_t length = Utf8Length(line);
  if (length >= kWidth) return Utf8Prefix(line, kWidth);
  return std::string((kWidth - length) / 2, ' ') + line;
}

std::string TReceiptFormatter::ThermalPair(std::string_view label, std::string_view value) {
  const std::string right = Utf8Prefix(Trim(Printable(value)), kPairValueWidth);
  const size_t right_length = Utf8Length(right);
  const size_t room = std::max(kWidth - 1 - right_length, kMinLabelWidth);
  const std::string left = Utf8Prefix(Trim(Printable(label)), room);
  const size_t used = Utf8Length(left) + right_length;
  const size_t gap = used < kWidth ? kWidth - used : 1;
  return left + std::string(gap, ' ') + right;
}

void TReceiptFormatter::ThermalWrap(std::vector<std::string>& lines, std::string_view text,
                                    bool centred) {
  const auto add = [&lines, centred](std::string_view line) {
    lines.push_back(centred ? ThermalCenter(line) : Utf8Prefix(Trim(line), kWidth));
  };
  std::string rest = Trim(Printable(text));
  for (std::vector<size_t> offsets = CharOffsets(rest); offsets.size() > kWidth;
       offsets = CharOffsets(rest)) {
    // Column c (from 1) is the character at offsets[c - 1].
    size_t cut = kWidth;
    for (size_t column = kWidth; column >= kFirstWrapColumn; --column) {
      if (rest[offsets[column - 1]] == ' ') {
        cut = column;
        break;
      }
    }
    add(std::string_view(rest).substr(0, offsets[cut]));
    rest = Trim(std::string_view(rest).substr(offsets[cut]));
  }
  if (!rest.empty()) add(rest);
}

std::string TReceiptFormatter::WeighInThermalText(const TWeighInRecord& r,
                                                  const TCoopSettings& s) {
  const auto qty = [&s](double quantity) { return TCoopDB::FormatQty(quantity, s.unit_short); };
  const auto money = [](double amount) { return TCoopDB::FormatKES(amount); };

  std::vector<std::string> lines;
  ThermalWrap(lines, UpperAscii(s.coop_name), true);
  ThermalWrap(lines, s.address_line, true);
  lines.push_back(kDoubleRule);
  lines.push_back(ThermalCenter("OFFICIAL SCALE WEIGH-IN TICKET"));
  lines.push_back(kDashRule);
  lines.push_back(ThermalPair("Ticket No:", r.ticket_no));
  lines.push_back(
      ThermalPair("Date/Shift:", r.delivery_date + " " + Utf8Prefix(r.session_name, 8)));
  lines.push_back(ThermalPair("Farmer No:", r.farmer_no));
  ThermalWrap(lines, "Farmer: " + r.full_name, false);
  lines.push_back(ThermalPair("Quality:", r.quality_grade));
  if (!Trim(r.quality_metric).empty())
    lines.push_back(ThermalPair("Test Reading:", r.quality_metric));
  lines.push_back(kDashRule);
  lines.push_back(ThermalPair("Gross Scale:", qty(r.gross_weight)));
  lines.push_back(ThermalPair("Less Can/Tare:", Deducted(qty(r.tare_weight))));
  lines.push_back(ThermalPair("NET ACCEPTED:", qty(r.net_qty)));
  lines.push_back(kDashRule);
  lines.push_back(ThermalPair("Rate / " + s.unit_short + ":", money(r.rate_per_unit_kes)));
  lines.push_back(ThermalPair("Gross Value:", money(r.gross_value_kes)));
  lines.push_back(ThermalPair("Less Co-op Levy:", Deducted(money(r.levy_kes))));
  lines.push_back(kDoubleRule);
  lines.push_back(ThermalPair("NET CREDITED:", money(r.net_credited_kes)));
  lines.push_back(kDoubleRule);
  lines.push_back(ThermalPair("Cumul. " + s.unit_short + ":", qty(r.cumulative_qty_after)));
  lines.push_back(ThermalPair("Unpaid Accrued:", money(r.accrued_after_kes)));
  lines.push_back(kDashRule);
  ThermalWrap(lines, s.receipt_footer, true);

  std::string text;
  text.reserve(lines.size() * (kWidth + 2));
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

}  // namespace zc
