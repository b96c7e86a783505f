// Serial ports as this program uses them (a GSM modem, a weighing indicator): which device paths
// may be opened at all, the raw 8N1 line setting, and which ports the program holds for its
// scale, so that nothing else (the hardware scan, a modem send) ever writes to them. Safe from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zc {

// Colon-separated device paths (the tests' pseudo-terminals) accepted beside the serial devices.
inline constexpr const char* kTestSerialPortsVariable = "QUORVI_TEST_SERIAL_PORTS";

std::vector<std::string> TestSerialPorts();

// Whether the path has the form of a USB serial port ("/dev/serial/by-id/NAME", "/dev/ttyUSBn",
// "/dev/ttyACMn"), of a built-in port ("/dev/ttySn") when `builtin_too`, or is a test port.
// Says nothing about what is there.
bool IsSerialPortName(std::string_view path, bool builtin_too);

// The device the path leads to (a by-id link resolved); the path itself when it cannot be.
std::string SerialDevicePath(const std::string& path);

// 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200.
bool IsSupportedBaudRate(int baud);
// Raw, 8 data bits, no parity, one stop bit, no flow control, reads that never block; false
// with errno set when the line cannot be set (or the baud rate is not supported).
bool SetRawLine(int fd, int baud);

// The ports the scale reader has open: claimed while open, released when closed. The claim is
// kept by device, so a by-id name and its tty count as one port; ClaimForScale answers the
// device to release.
std::string ClaimForScale(const std::string& path);
void ReleaseScaleClaim(const std::string& device);
bool IsClaimedByScale(const std::string& path);

}  // namespace zc
