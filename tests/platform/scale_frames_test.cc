/*
 * Feeds single text lines to the parser found under a protocol name and compares the weight in
 * kilograms and the state. A line the format can't read must give nullopt, which differs from an
 * overload frame: that one is read, with its own state. A second test runs each listed format on
 * its own example.
 */
#include "platform/scale_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zc {
namespace {

struct FrameCase {
  const char* protocol;
  const char* line;
  // An overload case expects 0.0 here, so only the state tells it from an empty scale.
  std::optional<double> kg;  // nullopt: not a frame
  ScaleState state = ScaleState::kStable;
};

TEST(ScaleFrames, EachFormatReadsItsFramesAndRefusesNoise) {
  // Weights arrive in kilograms whatever the unit: 12500 g gives 12.5, 10 lb gives 4.5359237 and
  // 0.25 t gives 250. The plain frames carry no stability mark and are expected as moving.
  const FrameCase cases[] = {
      {"status_csv", "ST,GS,+0012.50kg", 12.5},
      {"status_csv", "US,GS,+0012.40kg", 12.4, ScaleState::kMoving},
      {"status_csv", "ST,NT,-0000.35kg", -0.35},
      {"status_csv", "ST,GS,+   12.50 kg\r", 12.5},
      {"status_csv", "ST,GS,+012500g", 12.5},
      {"status_csv", "ST,GS,+0010.00lb", 4.5359237},
      {"status_csv", "OL,GS,+9999.99kg", 0.0, ScaleState::kOverload},
      {"status_csv", "ST,GS,+0012.50oz", std::nullopt},
      {"status_csv", "ST,GS,", std::nullopt},
      {"status_csv", "XX,GS,+0012.50kg", std::nullopt},
      {"status_csv", "ST,GS,+12.5.0kg", std::nullopt},
      {"status_csv", "ST,GS,+.5kg", std::nullopt},
      {"status_csv", "S S     12.50 kg", std::nullopt},
      {"status_csv", "\x01\xff@#", std::nullopt},
      {"sics", "S S     12.50 kg", 12.5},
      {"sics", "S D     12.51 kg", 12.51, ScaleState::kMoving},
      {"sics", "S +", 0.0, ScaleState::kOverload},
      {"sics", "S -", 0.0, ScaleState::kOverload},
      {"sics", "S I", std::nullopt},
      {"sics", "SS 12.50 kg", std::nullopt},
      {"sics", "ST,GS,+0012.50kg", std::nullopt},
      {"plain", "+12.50", 12.5, ScaleState::kMoving},
      {"plain", "  -3 kg", -3.0, ScaleState::kMoving},
      {"plain", "0.25 t", 250.0, ScaleState::kMoving},
      {"plain", "12,50", std::nullopt},
      {"plain", "kg", std::nullopt},
      {"plain", "1e3", std::nullopt},
      {"plain", "", std::nullopt},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.line);
    const ScaleFrameFormat* format = FindScaleFrameFormat(c.protocol);
    ASSERT_NE(format, nullptr);
    const std::optional<ScaleFrame> frame = format->parse(c.line);
    // Stops the test on a mismatch, so that neither optional is dereferenced while empty below.
    ASSERT_EQ(frame.has_value(), c.kg.has_value());
    if (!frame) continue;
    EXPECT_NEAR(frame->weight_kg, *c.kg, 1e-9);
    EXPECT_EQ(frame->state, c.state);
  }
}

// The examples are what the settings screen shows the clerk.
TEST(ScaleFrames, EveryFormatReadsItsOwnExample) {
  for (const ScaleFrameFormat& format : ScaleFrameFormats()) {
    SCOPED_TRACE(format.protocol);
    const std::optional<ScaleFrame> frame = format.parse(format.example);
    ASSERT_TRUE(frame.has_value());
    EXPECT_NEAR(frame->weight_kg, 12.5, 1e-9);
  }
}

}  // namespace
}  // namespace zc
