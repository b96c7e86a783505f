/*
 * Reads weight frames from a serial port on a worker thread and shares the latest one with
 * callers. Run opens the port with the current settings, ReadFrames cuts the bytes into lines, and
 * HandleLine parses each line and publishes the frame under mutex_. Configure raises generation_,
 * which makes the thread leave the old port and start over. Changes to the shared reading go
 * through ChangedLocked, whose sequence number lets NextAfter wait for news. Stable weights are
 * also kept in a short history that SawStable searches.
 */
#include "api/scale_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/serial_tty.h"

namespace zc {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRetryEvery{1000};  // a port that cannot be opened, or went away
constexpr milliseconds kPollFor{100};      // how soon a stop or new settings are noticed
constexpr milliseconds kFreshFor{2000};    // an older frame is no longer the scale's weight
constexpr milliseconds kKeepStableFor{10 * 60 * 1000};
constexpr size_t kMaxLine = 128;  // longer lines are noise
constexpr size_t kMaxStableWeights = 64;

// Weights are compared as whole hundredths because equal weights can differ in their last bits as
// doubles: 0.1 + 0.2 and 0.3 both give 30.
int64_t Hundredths(double kg) { return std::llround(kg * 100.0); }

// Opens the scale's port read-only in raw 8N1 at the baud rate: only a serial port by name
// (the built-in ones too), and only the character device under /dev it leads to, opened by its
// own name so that a by-id link cannot be moved between the check and the open. The
// descriptor, or -1 with a short reason in error.
int OpenScaleLine(const std::string& path, int baud, std::string& error) {
  if (!IsSerialPortName(path, true) || !IsSupportedBaudRate(baud)) {
    error = "not a serial port or baud rate the scale may use";
    return -1;
  }
  std::error_code resolve_error;
  const std::string device = std::filesystem::canonical(path, resolve_error).string();
  if (resolve_error) {
    error = resolve_error.message();  // unplugged, most likely
    return -1;
  }
  struct stat info {};
  if (!device.starts_with("/dev/") || ::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    error = "not a serial device";
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal and lets a read without data
  // return EAGAIN, and O_NOCTTY keeps the port from becoming the process's controlling terminal.
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (!::isatty(fd) || !SetRawLine(fd, baud)) {
    error = ::isatty(fd) ? std::strerror(errno) : "not a terminal device";
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIFLUSH);
  return fd;
}

}  // namespace

ScaleReader::~ScaleReader() {
  Stop();
  Join();
}

void ScaleReader::Configure(const TScaleSettings& settings) {
  {
    MutexLock lock(mutex_);
    settings_ = settings;
    ++generation_;
    // The port in use is about to be closed.
    connected_ = false;
    error_.clear();
    frame_.reset();
    ChangedLocked();
  }
  worker_.Wake();
}

// The sequence is raised although no reading changed, since a waiter in NextAfter leaves its loop
// only on a new sequence or at its deadline.
void ScaleReader::Stop() {
  worker_.Stop();
  MutexLock lock(mutex_);
  ChangedLocked();
}

void ScaleReader::Start() {
  worker_.Start([this](WorkerThread& self) { Run(self); });
}

ScaleReading ScaleReader::Latest() {
  MutexLock lock(mutex_);
  return ReadingLocked();
}

ScaleReading ScaleReader::NextAfter(uint64_t seen, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  MutexLock lock(mutex_);
  // The loop rechecks after each wake-up, and the time left is taken from a fixed deadline, so
  // early wake-ups do not lengthen the wait. A `seen` from an earlier run of the program usually
  // differs and returns at once.
  while (sequence_ == seen) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) break;
    changed_.WaitFor(mutex_, left);
  }
  return ReadingLocked();
}

void ScaleReader::ChangedLocked() {
  ++sequence_;
  changed_.NotifyAll();
}

ScaleReading ScaleReader::ReadingLocked() {
  ScaleReading reading;
  reading.sequence = sequence_;
  reading.settings = settings_;
  reading.connected = connected_;
  reading.error = error_;
  // Freshness is judged when the reading is taken: a frame 1999 ms old is given, one 2000 ms old
  // is left out. Growing stale does not raise the sequence, so it wakes no waiter.
  if (frame_) {
    const auto age = std::chrono::duration_cast<milliseconds>(Clock::now() - frame_at_);
    if (age < kFreshFor) {
      reading.frame = frame_;
      reading.age_ms = age.count();
    }
  }
  return reading;
}

bool ScaleReader::SawStable(double weight_kg, milliseconds within) {
  const int64_t wanted = Hundredths(weight_kg);
  const Clock::time_point since = Clock::now() - within;
  MutexLock lock(mutex_);
  for (const StableWeight& seen : stable_)
    if (seen.hundredths == wanted && seen.last_seen >= since) return true;
  return false;
}

bool ScaleReader::SettingsChanged(uint64_t generation) {
  MutexLock lock(mutex_);
  return generation != generation_;
}

void ScaleReader::SetPortState(bool connected, const std::string& error) {
  MutexLock lock(mutex_);
  // An unchanged state is not announced, so a port that fails to open each second for the same
  // reason does not wake the waiters each time.
  if (connected_ == connected && error_ == error && !frame_) return;
  connected_ = connected;
  error_ = error;
  frame_.reset();
  ChangedLocked();
}

void ScaleReader::Run(WorkerThread& self) {
  while (!self.StopRequested()) {
    TScaleSettings settings;
    uint64_t generation;
    {
      // Settings and generation are copied under one lock so that they belong together. If
      // Configure runs while the port is being opened, ReadFrames sees a newer generation and
      // returns before reading.
      MutexLock lock(mutex_);
      settings = settings_;
      generation = generation_;
    }
    const ScaleFrameFormat* format = FindScaleFrameFormat(settings.protocol);
    if (settings.port.empty() || !format) {
      SetPortState(false, settings.port.empty() ? "" : "unknown scale protocol");
      self.SleepFor(milliseconds(60'000));  // Configure wakes it
      continue;
    }
    std::string error;
    const int fd = OpenScaleLine(settings.port, settings.baud, error);
    if (fd < 0) {
      SetPortState(false, error);
      self.SleepFor(kRetryEvery);
      continue;
    }
    // Held while open: the hardware scan and the modem never write to the scale's line.
    const std::string claimed = ClaimForScale(settings.port);
    SetPortState(true, "");
    ReadFrames(fd, *format, generation, self);
    ::close(fd);
    ReleaseScaleClaim(claimed);
  }
  SetPortState(false, "");
}

void ScaleReader::ReadFrames(int fd, const ScaleFrameFormat& format, uint64_t generation,
                             WorkerThread& self) {
  // The unfinished line is kept between reads, since one frame may arrive in several pieces.
  std::string line;
  bool overlong = false;
  while (!self.StopRequested() && !SettingsChanged(generation)) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kPollFor.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    char buffer[256];
    const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    const bool hung_up = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // A read without data is tried again only while the line is up; with a hang-up or error
    // flagged, the same errno means that the port is gone.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hung_up) continue;
    if (n <= 0) {
      SetPortState(false, n < 0 && !hung_up ? std::strerror(errno) : "the scale was disconnected");
      self.SleepFor(kRetryEvery);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // Either character ends a line, so CR LF gives one frame and an empty line that is skipped.
      // A line of 128 characters is still parsed; one more marks it overlong, and it is dropped
      // whole at its end.
      if (c == '\r' || c == '\n') {
        if (!overlong && !line.empty()) HandleLine(line, format);
        line.clear();
        overlong = false;
      } else if (line.size() < kMaxLine) {
        line.push_back(c);
      } else {
        overlong = true;
      }
    }
  }
}

void ScaleReader::HandleLine(const std::string& line, const ScaleFrameFormat& format) {
  std::optional<ScaleFrame> frame = format.parse(line);
  if (!frame) return;
  const Clock::time_point now = Clock::now();
  MutexLock lock(mutex_);
  // For formats that rely on repetition, two frames in a row with the same weight count as stable:
  // 20.00 and then 20.004 both give 2000. A new connection clears frame_, so its first frame has
  // nothing to repeat.
  if (format.stable_when_repeated && frame_ && frame_->state != ScaleState::kOverload &&
      Hundredths(frame_->weight_kg) == Hundredths(frame->weight_kg))
    frame->state = ScaleState::kStable;
  frame_ = frame;
  frame_at_ = now;
  ChangedLocked();
  if (frame->state != ScaleState::kStable) return;
  const int64_t weight = Hundredths(frame->weight_kg);
  // A weight that stays on the scale extends its newest entry rather than filling the history. If
  // it returns after another stable weight, it gets a new entry.
  if (!stable_.empty() && stable_.back().hundredths == weight) {
    stable_.back().last_seen = now;
  } else {
    stable_.push_back({weight, now});
  }
  // The oldest entries are at the front. The loop cannot empty the deque, because the back entry
  // was seen just now.
  while (stable_.size() > kMaxStableWeights || now - stable_.front().last_seen > kKeepStableFor)
    stable_.pop_front();
}

}  // namespace zc
