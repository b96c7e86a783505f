// The frames a continuous-output weighing indicator sends, one per line, and the table of the
// formats understood. A format is chosen by its protocol name in the scale settings; adding one
// is adding a row to the table in scale_frames.cc.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zc {

enum class ScaleState { kStable, kMoving, kOverload };

// One frame read: the weight in kilograms (0 for an overload) and what the indicator says of it.
struct ScaleFrame {
  double weight_kg = 0;
  ScaleState state = ScaleState::kMoving;
};

struct ScaleFrameFormat {
  const char* protocol;  // the settings' name for it
  const char* example;   // one stable frame, for the settings screen
  std::optional<ScaleFrame> (*parse)(std::string_view line);
  // The frame carries no stability flag: a weight counts as stable once the indicator has sent
  // it twice in a row.
  bool stable_when_repeated;
};

std::span<const ScaleFrameFormat> ScaleFrameFormats();
// The format of that protocol name, or nullptr.
const ScaleFrameFormat* FindScaleFrameFormat(std::string_view protocol);

}  // namespace zc
