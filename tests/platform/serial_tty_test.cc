/*
 * Checks which paths count as serial ports and how a scale claims one. A path passes by the form
 * of its name or by being listed in an environment variable, and a flag widens the answer to
 * built-in ports.
 */
#include "platform/serial_tty.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zc {
namespace {

TEST(SerialTty, OnlySerialDeviceNamesAndListedTestPortsAreSerialPorts) {
  // Entries are split at the colon and compared whole: /tmp/b-scale passes, /tmp/a and
  // /tmp/a-scale2 do not.
  setenv(kTestSerialPortsVariable, "/tmp/a-scale:/tmp/b-scale", 1);
  const struct {
    const char* path;
    bool usb, builtin_too;
  } cases[] = {
      {"/dev/ttyUSB0", true, true},
      {"/dev/ttyACM12", true, true},
      {"/dev/ttyS3", false, true},  // a built-in port: a scale's, never a modem's
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true, true},
      {"/tmp/b-scale", true, true},
      {"/dev/ttyUSB", false, false},
      {"/dev/ttyUSB0/../../etc/passwd", false, false},
      {"/dev/serial/by-id/..", false, false},
      {"/dev/serial/by-id/x/../../sda", false, false},
      {"/dev/sda", false, false},
      {"/dev/tty", false, false},
      {"/tmp/a-scale2", false, false},
      {"/tmp/a", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSerialPortName(c.path, false), c.usb) << c.path;
    EXPECT_EQ(IsSerialPortName(c.path, true), c.builtin_too) << c.path;
  }
  unsetenv(kTestSerialPortsVariable);
  // The list is not remembered: once the variable is gone, the same path is refused.
  EXPECT_FALSE(IsSerialPortName("/tmp/b-scale", true));
}

TEST(SerialTty, AScaleClaimCoversItsDeviceUntilReleased) {
  EXPECT_FALSE(IsClaimedByScale("/dev/ttyUSB7"));
  // The returned string, not the path asked for, is what releases the claim.
  const std::string device = ClaimForScale("/dev/ttyUSB7");
  EXPECT_TRUE(IsClaimedByScale("/dev/ttyUSB7"));
  EXPECT_FALSE(IsClaimedByScale("/dev/ttyUSB8"));
  ReleaseScaleClaim(device);
  EXPECT_FALSE(IsClaimedByScale("/dev/ttyUSB7"));
}

}  // namespace
}  // namespace zc
