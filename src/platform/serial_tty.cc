/*
 * Decides from the text of a path alone whether it may be opened as a serial port, puts an open
 * descriptor into raw mode, and keeps one process-wide set of the devices claimed for the scale.
 * Claims are stored and looked up by resolved device path, so a link and the tty behind it meet in
 * the same entry. The string returned when claiming is the one to hand back when releasing,
 * because the release does no resolving of its own.
 */
#include "platform/serial_tty.h"

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/text.h"

namespace zc {

namespace {

struct BaudRate {
  int baud;
  speed_t speed;
};

constexpr BaudRate kBaudRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

constexpr std::string_view kByIdFolder = "/dev/serial/by-id/";

// "/dev/" + kind + at least one digit, nothing else.
bool IsNumberedDevice(std::string_view path, std::string_view kind) {
  // The first test guarantees five characters, so the substr(5) in the second cannot throw.
  if (!StartsWith(path, "/dev/") || !StartsWith(path.substr(5), kind)) return false;
  const std::string_view number = path.substr(5 + kind.size());
  // For kind "ttyUSB", "/dev/ttyUSB1a" leaves "1a"; only "1" survives DigitsOnly, the sizes differ
  // and the path is refused.
  return !number.empty() && DigitsOnly(number).size() == number.size();
}

std::mutex scale_claims_mutex;
std::set<std::string>& ScaleClaims() {
  static std::set<std::string> claims;  // device paths
  return claims;
}

}  // namespace

std::vector<std::string> TestSerialPorts() {
  std::vector<std::string> ports;
  const char* value = std::getenv(kTestSerialPortsVariable);
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // A colon at position 0 is an empty entry and is skipped, so "a::b" gives "a" and "b". With no
    // colon left, substr takes the whole remainder.
    if (colon != 0) ports.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return ports;
}

bool IsSerialPortName(std::string_view path, bool builtin_too) {
  // A path in this folder is settled here and never reaches the test list.
  if (StartsWith(path, kByIdFolder)) {
    const std::string_view name = path.substr(kByIdFolder.size());
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  }
  if (IsNumberedDevice(path, "ttyUSB") || IsNumberedDevice(path, "ttyACM")) return true;
  if (builtin_too && IsNumberedDevice(path, "ttyS")) return true;
  const std::vector<std::string> tests = TestSerialPorts();
  return !path.empty() && std::find(tests.begin(), tests.end(), path) != tests.end();
}

std::string SerialDevicePath(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a missing path through `error` instead of throwing, which lets
  // the caller get its own path back.
  const std::filesystem::path device = std::filesystem::canonical(path, error);
  return error ? path : device.string();
}

bool IsSupportedBaudRate(int baud) {
  return std::any_of(std::begin(kBaudRates), std::end(kBaudRates), [baud](const BaudRate& r) { return r.baud == baud; });
}

bool SetRawLine(int fd, int baud) {
  const auto rate = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                 [baud](const BaudRate& r) { return r.baud == baud; });
  termios tio{};
  // No system call has failed at this point, so errno has to be set by hand.
  if (rate == std::end(kBaudRates)) {
    errno = EINVAL;
    return false;
  }
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  // CSIZE is the mask of all the size bits; it must be cleared before CS8 is set.
  tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
  // nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return ::cfsetispeed(&tio, rate->speed) == 0 && ::cfsetospeed(&tio, rate->speed) == 0 &&
         ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::string ClaimForScale(const std::string& path) {
  const std::string device = SerialDevicePath(path);
  std::lock_guard<std::mutex> lock(scale_claims_mutex);
  // The set holds a device once, so a single release ends the claim however often it was made.
  ScaleClaims().insert(device);
  return device;
}

void ReleaseScaleClaim(const std::string& device) {
  std::lock_guard<std::mutex> lock(scale_claims_mutex);
  ScaleClaims().erase(device);
}

bool IsClaimedByScale(const std::string& path) {
  std::lock_guard<std::mutex> lock(scale_claims_mutex);
  return ScaleClaims().count(SerialDevicePath(path)) > 0;
}

}  // namespace zc
