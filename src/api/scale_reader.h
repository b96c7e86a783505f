// ScaleReader: the thread that reads a continuous-output weighing indicator on a serial port
// and keeps its latest reading. No other lock is held while it reads the port: the reading is
// shared under a small mutex of its own, so serving it never waits for the ledger. A port that
// cannot be opened or goes away (a cable pulled) is tried again every second, and lines that
// are not frames of the configured format (noise, a half line after a connect) are skipped.
// Owned by the API thread, which stops and joins it at shutdown. Configure, Latest and SawStable
// are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "ledger/ledger_records.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"
#include "platform/scale_frames.h"

namespace zc {

struct ScaleReading {
  TScaleSettings settings;  // as last configured
  bool connected = false;   // the port is open
  // The last frame's, while it is fresh (a frame came within the last two seconds).
  std::optional<ScaleFrame> frame;
  int64_t age_ms = 0;  // since that frame
  std::string error;   // why the port is not open
  uint64_t sequence = 0;  // counts the changes: every frame, connect, disconnect and Configure
};

class ScaleReader {
 public:
  ScaleReader() = default;
  ~ScaleReader();  // Stop, then Join
  ScaleReader(const ScaleReader&) = delete;
  ScaleReader& operator=(const ScaleReader&) = delete;

  // Reads from now on with these settings (an empty port: no scale), closing the port in use.
  void Configure(const TScaleSettings& settings);
  void Start();
  // Ends the thread's reading and the waits of NextAfter under way.
  void Stop();
  void Join() { worker_.Join(); }

  ScaleReading Latest();
  // The reading once its sequence differs from `seen` (at once when it already does), or as it
  // is when `timeout` runs out first: a page waiting for the next frame sees it when it comes.
  ScaleReading NextAfter(uint64_t seen, std::chrono::milliseconds timeout);
  // Whether the scale showed this weight (kilograms, to the hundredth) as stable within the
  // last `within`.
  bool SawStable(double weight_kg, std::chrono::milliseconds within);

 private:
  using Clock = std::chrono::steady_clock;
  struct StableWeight {
    int64_t hundredths;
    Clock::time_point last_seen;
  };

  void Run(WorkerThread& self);
  // Reads lines until the port goes away, the settings change or a stop is asked for.
  void ReadFrames(int fd, const ScaleFrameFormat& format, uint64_t generation,
                  WorkerThread& self);
  void HandleLine(const std::string& line, const ScaleFrameFormat& format);
  void SetPortState(bool connected, const std::string& error);
  bool SettingsChanged(uint64_t generation);
  ScaleReading ReadingLocked() REQUIRES(mutex_);
  void ChangedLocked() REQUIRES(mutex_);

  WorkerThread worker_;
  Mutex mutex_;
  CondVar changed_;
  uint64_t sequence_ GUARDED_BY(mutex_) = 0;
  TScaleSettings settings_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  bool connected_ GUARDED_BY(mutex_) = false;
  std::string error_ GUARDED_BY(mutex_);
  std::optional<ScaleFrame> frame_ GUARDED_BY(mutex_);
  Clock::time_point frame_at_ GUARDED_BY(mutex_);
  std::deque<StableWeight> stable_ GUARDED_BY(mutex_);  // newest last
};

}  // namespace zc
