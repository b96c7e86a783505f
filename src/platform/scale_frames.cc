#include "platform/scale_frames.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/text.h"

namespace zc {

namespace {

// Kilograms per unit, for the units indicators print after the weight.
std::optional<double> KilogramsPer(std::string_view unit) {
  const std::string u = LowerAscii(unit);
  if (u.empty() || u == "kg") return 1.0;
  if (u == "g") return 0.001;
  if (u == "lb" || u == "lbs") return 0.45359237;
  if (u == "t") return 1000.0;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "+0012.50kg", "- 3.5 lb", "12": a signed decimal (blanks allowed after the sign and before
// the unit) and an optional unit; the weight in kilograms.
std::optional<double> ParseWeight(std::string_view text) {
  const std::string trimmed = Trim(text);
  std::string_view rest = trimmed;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  }
  size_t end = 0;
  while (end < rest.size() && (IsDigit(rest[end]) || rest[end] == '.')) ++end;
  const std::string_view number = rest.substr(0, end);
  if (number.empty() || !IsDigit(number.back()) || !IsDigit(number.front())) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::fixed);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  const std::optional<double> factor = KilogramsPer(Trim(rest.substr(end)));
  if (!factor) return std::nullopt;
  const double kg = (negative ? -value : value) * *factor;
  if (!std::isfinite(kg)) return std::nullopt;
  return kg;
}

// "ST,GS,+0012.50kg": stability (ST stable, US unstable, OL overload), gross/net/tare mode and
// the weight.
std::optional<ScaleFrame> ParseStatusCsv(std::string_view line) {
  const std::string text = Trim(line);
  const size_t first = text.find(',');
  const size_t second = text.find(',', first == std::string::npos ? first : first + 1);
  if (first != 2 || second != 5) return std::nullopt;
  const std::string_view status = std::string_view(text).substr(0, 2);
  if (status == "OL") return ScaleFrame{0, ScaleState::kOverload};
  if (status != "ST" && status != "US") return std::nullopt;
  const std::optional<double> kg = ParseWeight(std::string_view(text).substr(6));
  if (!kg) return std::nullopt;
  return ScaleFrame{*kg, status == "ST" ? ScaleState::kStable : ScaleState::kMoving};
}

// "S S     12.50 kg" stable, "S D ..." moving, "S +" / "S -" above or below the range.
std::optional<ScaleFrame> ParseSics(std::string_view line) {
  const std::string text = Trim(line);
  if (text.size() < 3 || text[0] != 'S' || text[1] != ' ') return std::nullopt;
  const char status = text[2];
  if (status == '+' || status == '-') return ScaleFrame{0, ScaleState::kOverload};
  if ((status != 'S' && status != 'D') || text.size() < 4 || text[3] != ' ') return std::nullopt;
  const std::optional<double> kg = ParseWeight(std::string_view(text).substr(4));
  if (!kg) return std::nullopt;
  return ScaleFrame{*kg, status == 'S' ? ScaleState::kStable : ScaleState::kMoving};
}

// "-12.5" or "12.50 kg": the weight alone; its stability comes from repetition.
std::optional<ScaleFrame> ParsePlain(std::string_view line) {
  const std::optional<double> kg = ParseWeight(line);
  if (!kg) return std::nullopt;
  return ScaleFrame{*kg, ScaleState::kMoving};
}

constexpr std::array<ScaleFrameFormat, 3> kFormats = {{
    {"status_csv", "ST,GS,+0012.50kg", ParseStatusCsv, false},
    {"sics", "S S     12.50 kg", ParseSics, false},
    {"plain", "+12.50", ParsePlain, true},
}};

}  // namespace

std::span<const ScaleFrameFormat> ScaleFrameFormats() { return kFormats; }

const ScaleFrameFormat* FindScaleFrameFormat(std::string_view protocol) {
  for (const ScaleFrameFormat& format : kFormats)
    if (protocol == format.protocol) return &format;
  return nullptr;
}

}  // namespace zc
