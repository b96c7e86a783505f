// The 42-column thermal ticket on arbitrary texts and numbers: every line the printer receives
// is at most 42 characters and holds no control character (which would move the print head or
// start a line of its own), and valid UTF-8 in gives valid UTF-8 out.
// Input: up to two doubles (gross weight, accrued earnings), then texts separated by 0x01.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "documents/receipt_formatter.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

using zc::TReceiptFormatter;

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0, n = 0; i < s.size(); i += n)
    if (!zc::IsValidUtf8At(s, i, &n)) return false;
  return true;
}

void CheckLine(std::string_view line, bool valid_input) {
  ZC_FUZZ_CHECK(zc::Utf8Length(line) <= TReceiptFormatter::kThermalWidth, "at most 42 characters");
  for (char c : line)
    ZC_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control character");
  if (valid_input) ZC_FUZZ_CHECK(IsValidUtf8(line), "valid UTF-8 stays valid");
}

double TakeDouble(const uint8_t*& data, size_t& size) {
  double x = 0;
  if (size < sizeof x) return 25.4;
  std::memcpy(&x, data, sizeof x);
  data += sizeof x;
  size -= sizeof x;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const double gross = TakeDouble(data, size);
  const double accrued = TakeDouble(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  for (size_t start = 0;;) {
    const size_t end = input.find('\x01', start);
    texts.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  texts.resize(std::max<size_t>(texts.size(), 12));
  const bool valid = IsValidUtf8(input);

  CheckLine(TReceiptFormatter::ThermalCenter(texts[0]), valid);
  CheckLine(TReceiptFormatter::ThermalPair(texts[0], texts[1]), valid);
  std::vector<std::string> wrapped;
  TReceiptFormatter::ThermalWrap(wrapped, texts[0], texts[1].empty());
  for (const std::string& line : wrapped) CheckLine(line, valid);

  zc::TCoopSettings s;
  s.coop_name = texts[0];
  s.address_line = texts[1];
  s.receipt_footer = texts[2];
  s.unit_short = texts[3];
  zc::TWeighInRecord r;
  r.ticket_no = texts[4];
  r.delivery_date = texts[5];
  r.session_name = texts[6];
  r.farmer_no = texts[7];
  r.full_name = texts[8];
  r.quality_grade = texts[9];
  r.quality_metric = texts[10];
  r.notes = texts[11];
  r.gross_weight = gross;
  r.tare_weight = gross / 10;
  r.net_qty = gross - r.tare_weight;
  r.rate_per_unit_kes = 50;
  r.gross_value_kes = r.net_qty * 50;
  r.accrued_after_kes = accrued;
  r.cumulative_qty_after = accrued / 47;
  const std::string ticket = TReceiptFormatter::WeighInThermalText(r, s);
  for (size_t start = 0;;) {
    const size_t end = ticket.find("\r\n", start);
    CheckLine(std::string_view(ticket).substr(start, end == std::string::npos ? end : end - start),
              valid);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return 0;
}
