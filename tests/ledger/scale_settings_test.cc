/*
 * Checks that the scale's port, baud rate and protocol survive a save, a load and a reopening of
 * the database, and that a refused save leaves the stored values as they were. Both tests go
 * through the fixture's database, save a record and compare what is loaded afterwards field by
 * field.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "support/ledger_fixture.h"

namespace zc {
namespace {

// The tuple holds references, so one made from a temporary may be used only within the same full
// expression.
auto Fields(const TScaleSettings& s) { return std::tie(s.port, s.baud, s.protocol); }

using ScaleSettingsTest = testing::LedgerTest;

TEST_F(ScaleSettingsTest, StartsWithNoScaleAndKeepsWhatIsSavedTrimmed) {
  EXPECT_EQ(Fields(db_.LoadScaleSettings()), Fields(TScaleSettings{}));
  EXPECT_EQ(db_.LoadScaleSettings().port, "");

  std::string error;
  ASSERT_TRUE(db_.SaveScaleSettings(
      {.port = " /dev/serial/by-id/usb-Scale_01-if00 ", .baud = 2400, .protocol = " SICS "}, error))
      << error;
  const TScaleSettings expected{.port = "/dev/serial/by-id/usb-Scale_01-if00", .baud = 2400,
                                .protocol = "sics"};
  EXPECT_EQ(Fields(db_.LoadScaleSettings()), Fields(expected));
  // A second connection has to read the file, which shows that the save did not stop in the memory
  // of db_.
  TCoopDB reopened(path_);
  EXPECT_EQ(Fields(reopened.LoadScaleSettings()), Fields(expected));
}

TEST_F(ScaleSettingsTest, RefusesWhatTheReaderCannotUseAndWritesNothing) {
  std::string error;
  ASSERT_TRUE(db_.SaveScaleSettings({.port = "/dev/ttyUSB0", .baud = 9600, .protocol = "plain"},
                                    error));
  const TScaleSettings kept = db_.LoadScaleSettings();
  // The rows fail in turn on a path outside the devices, a path that climbs back out with "..", a
  // baud rate one off a valid one, and an unknown protocol. Each differs from the kept record, so
  // a stray write would show.
  const std::pair<TScaleSettings, const char*> cases[] = {
      {{.port = "/etc/passwd", .baud = 9600, .protocol = "plain"}, "The scale port must be"},
      {{.port = "/dev/ttyUSB0/../sda", .baud = 9600, .protocol = "plain"}, "The scale port must be"},
      {{.port = "/dev/ttyUSB1", .baud = 9601, .protocol = "plain"}, "The scale baud rate must be"},
      {{.port = "/dev/ttyUSB1", .baud = 9600, .protocol = "toledo"}, "Unknown scale protocol"},
  };
  for (const auto& [settings, message] : cases) {
    SCOPED_TRACE(settings.port + " " + settings.protocol);
    EXPECT_FALSE(db_.SaveScaleSettings(settings, error));
    EXPECT_TRUE(error.starts_with(message)) << error;
    EXPECT_EQ(Fields(db_.LoadScaleSettings()), Fields(kept));
  }
  // An empty port turns the scale off.
  ASSERT_TRUE(db_.SaveScaleSettings({.port = " ", .baud = 1200, .protocol = "status_csv"}, error));
  EXPECT_EQ(db_.LoadScaleSettings().port, "");
}

}  // namespace
}  // namespace zc
