// Opening the serial line a weighing indicator is plugged into. Only terminal devices under
// /dev that are serial ports by name are opened (/dev/serial/by-id/NAME, /dev/ttyUSBn,
// /dev/ttyACMn, /dev/ttySn), plus the exact paths listed, comma-separated, in the test hook
// QUORVI_TEST_SCALE_PORTS (tests' pseudo-terminals). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200.
bool IsScaleBaudRate(int baud);

// Whether the path names a serial port the scale may be read from (the test hook included).
bool IsAllowedSerialPath(std::string_view path);

// Opens the port read-only, without making it the controlling terminal and non-blocking, in raw
// 8N1 mode at the baud rate; the path must lead to a terminal device under /dev. The descriptor, or -1 with a short reason in error.
int OpenSerialPort(const std::string& path, int baud, std::string& error);

}  // namespace zc
