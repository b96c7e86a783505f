/*
 * Turns a configured path and baud rate into a read-only descriptor that delivers the scale's raw
 * bytes. The path passes a check by name first, then is resolved, and the device found is checked
 * again before and after it is opened. Every failure fills `error` and returns -1, with the
 * descriptor closed if it had been opened.
 */
#include "scale/serial_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zc {

namespace {

struct BaudRate {
  int baud;
  speed_t speed;
};

constexpr std::array<BaudRate, 8> kBaudRates = {{{1200, B1200},
                                                  {2400, B2400},
                                                  {4800, B4800},
                                                  {9600, B9600},
                                                  {19200, B19200},
                                                  {38400, B38400},
                                                  {57600, B57600},
                                                  {115200, B115200}}};

// The test for empty matters because all_of is true of an empty range; without it a bare
// "/dev/ttyUSB" would pass.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A serial device by its name: a numbered tty of the three kinds, or a by-id link (one name,
// no "." or ".." and no further folder).
bool IsSerialDeviceName(std::string_view path) {
  // The first matching prefix settles the answer: "/dev/ttyUSB0" leaves "0" and passes,
  // "/dev/ttyUSB0/x" leaves "0/x" and fails.
  for (std::string_view prefix : {"/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"})
    if (path.starts_with(prefix)) return AllDigits(path.substr(prefix.size()));
  constexpr std::string_view kById = "/dev/serial/by-id/";
  if (!path.starts_with(kById)) return false;
  const std::string_view name = path.substr(kById.size());
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool IsListedForTests(std::string_view path) {
  const char* listed = std::getenv("QUORVI_TEST_SCALE_PORTS");
  if (!listed) return false;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // Entries are compared whole and untrimmed, so a space after a comma belongs to the next path.
    if (rest.substr(0, comma) == path) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

const BaudRate* FindBaudRate(int baud) {
  const auto rate = std::find_if(kBaudRates.begin(), kBaudRates.end(),
                                 [baud](const BaudRate& r) { return r.baud == baud; });
  // The pointer leads into the constant table and stays valid for the life of the program; null
  // means an unsupported rate.
  return rate == kBaudRates.end() ? nullptr : &*rate;
}

}  // namespace

bool IsScaleBaudRate(int baud) { return FindBaudRate(baud) != nullptr; }

bool IsAllowedSerialPath(std::string_view path) {
  // An empty path is refused first, since an empty entry in the test list would otherwise match
  // it.
  return !path.empty() && (IsSerialDeviceName(path) || IsListedForTests(path));
}

int OpenSerialPort(const std::string& path, int baud, std::string& error) {
  const BaudRate* rate = FindBaudRate(baud);
  if (!IsAllowedSerialPath(path) || !rate) {
    error = "not a serial port or baud rate the scale may use";
    return -1;
  }
  // The device itself, wherever a by-id link points: a character device under /dev, opened by
  // its own name so that the link cannot be moved between the check and the open.
  std::error_code resolve_error;
  const std::string device = std::filesystem::canonical(path, resolve_error).string();
  struct stat info {};
  if (resolve_error) {
    error = resolve_error.message();  // unplugged, most likely
    return -1;
  }
  // The name check covered only the path as given. A by-id link or a listed test path can lead
  // elsewhere, so the resolved target must itself lie under /dev and be a character device.
  if (!device.starts_with("/dev/") || ::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    error = "not a serial device";
    return -1;
  }
  // O_NONBLOCK also keeps the open from waiting for a carrier signal, and O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  termios tio{};
  // Other character devices, such as /dev/null, get this far and are turned away here.
  if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
    error = "not a terminal device";
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw has already chosen 8 data bits and no parity; one stop bit and no hardware flow
  // control still have to be set.
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, rate->speed);
  ::cfsetospeed(&tio, rate->speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    // The message is taken before close, which may overwrite errno.
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIFLUSH);
  // Input received before the new settings took effect has been discarded, so it is not read as
  // part of a frame. The caller owns the descriptor and must close it.
  return fd;
}

}  // namespace zc
