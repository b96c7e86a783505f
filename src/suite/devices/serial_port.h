// The serial port of a GSM modem: which device paths may be opened at all, one conversation per
// port at a time, and reads and writes bounded by a deadline. Opening never touches a path that
// is not a USB serial tty, and an open port is held exclusively (TIOCEXCL) until closed.
// PortMutex is safe from any thread; a SerialPort belongs to one thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/serial_tty.h"

namespace zc {

// Whether the path has the form of a USB serial port ("/dev/serial/by-id/NAME", "/dev/ttyUSBn",
// "/dev/ttyACMn") or is one of the test ports. Says nothing about what is there.
bool IsUsbSerialPath(const std::string& path);

// The USB serial ports present, each device once: its /dev/serial/by-id name when it has one,
// then the test ports.
std::vector<std::string> UsbSerialPorts();

// The one mutex of the device the path leads to, held for a whole conversation with it.
std::mutex& PortMutex(const std::string& path);

class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a USB serial tty read-write at 115200 baud, 8 data bits, no parity, one stop bit, raw,
  // without flow control, and takes it exclusively. Nothing: *error is a sentence for the user
  // and *busy tells whether another program holds the port.
  static std::optional<SerialPort> Open(const std::string& path, std::string* error, bool* busy = nullptr);
  SerialPort(SerialPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SerialPort& operator=(SerialPort&&) = delete;
  SerialPort(const SerialPort&) = delete;
  ~SerialPort();

  // Drops whatever the device sent so far.
  void DiscardInput();
  // Writes all bytes; false when the device stops taking them before the deadline.
  bool Write(std::string_view bytes, Clock::time_point deadline);
  // Appends what the device sends to *received until done(*received) or the deadline; whether
  // done was reached.
  bool ReadUntil(std::string* received, const std::function<bool(std::string_view)>& done,
                 Clock::time_point deadline);

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zc
