/*
 * Finds USB serial ports and carries on a conversation with the modem on one of them.
 * SerialPort::Open checks the path before it opens anything, then takes the line exclusively and
 * sets it raw; from then on the object owns the descriptor and closes it. The descriptor does not
 * block, so Write and ReadUntil try first and poll only when the device has nothing to take or
 * give, up to the caller's deadline. Open does not take PortMutex: the caller locks it around the
 * whole conversation.
 */
#include "suite/devices/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/serial_tty.h"
#include "platform/text.h"

namespace zc {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByIdFolder = "/dev/serial/by-id/";

std::string OpenFailure(const std::string& path, int error, bool* busy) {
  // Callers that do not care about the cause may pass a null busy; error is the errno value of the
  // failed call.
  if (busy) *busy = error == EBUSY;
  if (error == EACCES || error == EPERM)
    return "Permission denied on the modem port " + path +
           ". Add this user to the \"dialout\" group (sudo usermod -aG dialout $USER), then sign out "
           "and in again.";
  if (error == EBUSY)
    return "The modem port " + path +
           " is in use by another program. ModemManager often claims GSM modems: stop it, or add a "
           "udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\" for this modem.";
  return "The modem port " + path + " could not be opened (" + std::strerror(error) + ").";
}

int MillisecondsUntil(SerialPort::Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SerialPort::Clock::now()).count();
  // Never negative, because poll would take a negative time as no limit. A remainder below one
  // millisecond becomes 0, which the callers treat as expired.
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool IsUsbSerialPath(const std::string& path) { return IsSerialPortName(path, false); }

std::vector<std::string> UsbSerialPorts() {
  std::vector<std::string> ports;
  std::set<std::string> devices;
  auto add = [&](const std::string& path) {
    struct stat st{};
    // stat follows symbolic links, so a by-id name is judged by the device it leads to.
    if (!IsUsbSerialPath(path) || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    // The resolved device decides what is a duplicate, so the first name added for a device is the
    // one listed.
    if (devices.insert(SerialDevicePath(path)).second) ports.push_back(path);
  };
  std::error_code error;
  std::set<std::string> found;
  // With the error argument, a by-id folder that is not there yields no entries instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(std::string(kByIdFolder), error))
    found.insert(entry.path().string());
  for (const auto& entry : fs::directory_iterator("/dev", error))
    found.insert(entry.path().string());
  // The by-id names go first to win over the plain ones: once a by-id link to /dev/ttyUSB0 is
  // listed, the next pass skips /dev/ttyUSB0. The set keeps the names sorted.
  for (const std::string& path : found)
    if (StartsWith(path, kByIdFolder)) add(path);
  for (const std::string& path : found) add(path);
  for (const std::string& path : TestSerialPorts()) add(path);
  return ports;
}

std::mutex& PortMutex(const std::string& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;  // a few devices, kept
  std::lock_guard<std::mutex> lock(registry_mutex);
  // Keyed by the resolved device, so two names of one modem share a mutex. Entries are never
  // removed, which keeps the returned reference valid after the registry is unlocked.
  std::unique_ptr<std::mutex>& mutex = mutexes[SerialDevicePath(path)];
  if (!mutex) mutex = std::make_unique<std::mutex>();
  return *mutex;
}

std::optional<SerialPort> SerialPort::Open(const std::string& path, std::string* error, bool* busy) {
  if (busy) *busy = false;
  struct stat st{};
  if (!IsUsbSerialPath(path) || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    *error = "The modem port " + path +
             " is not a USB serial device. Choose a port such as /dev/ttyUSB0, /dev/ttyACM0 or one "
             "under /dev/serial/by-id/.";
    return std::nullopt;
  }
  if (IsClaimedByScale(path)) {
    *error = "The port " + path + " is the weighing scale's. Choose the GSM modem's port.";
    return std::nullopt;
  }
  // O_NONBLOCK avoids waiting for a carrier and lets reads and writes return at once; O_NOCTTY
  // keeps the modem from becoming the controlling terminal; O_CLOEXEC keeps the port out of
  // programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenFailure(path, errno, busy);
    return std::nullopt;
  }
  // From here port owns fd, so the early returns below close it.
  SerialPort port(fd);
  if (!::isatty(fd)) {
    *error = "The modem port " + path + " is not a serial terminal.";
    return std::nullopt;
  }
  if (::ioctl(fd, TIOCEXCL) != 0 || !SetRawLine(fd, 115200)) {
    *error = OpenFailure(path, errno, busy);
    return std::nullopt;
  }
  port.DiscardInput();
  return port;
}

SerialPort::~SerialPort() {
  // A moved-from port holds -1 and has nothing to release.
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

void SerialPort::DiscardInput() {
  char chunk[256];
  // Ends when the non-blocking read finds nothing more or fails.
  while (::read(fd_, chunk, sizeof chunk) > 0) {
  }
  ::tcflush(fd_, TCIFLUSH);
}

bool SerialPort::Write(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      // write may take just part of the bytes; the rest goes out in the next round.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // EAGAIN and EINTR are no failures here: the loop waits for room and tries again.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int wait_ms = MillisecondsUntil(deadline);
    if (wait_ms == 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, wait_ms);
  }
  return true;
}

bool SerialPort::ReadUntil(std::string* received, const std::function<bool(std::string_view)>& done,
                           Clock::time_point deadline) {
  char chunk[512];
  // done sees everything gathered so far, so an answer split over two reads, such as "+CM" and
  // "GS:", is still found. Text already in *received counts too, and may end the call without a
  // read.
  while (!done(*received)) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      received->append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int wait_ms = MillisecondsUntil(deadline);
    // On a timeout *received keeps what did arrive.
    if (wait_ms == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A device that vanished reports an error or hang-up at once: wait out a short step instead
    // of spinning.
    if (::poll(&p, 1, wait_ms) > 0 && !(p.revents & POLLIN)) ::poll(nullptr, 0, std::min(wait_ms, 20));
  }
  return true;
}

}  // namespace zc
