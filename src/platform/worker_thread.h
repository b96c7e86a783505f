// WorkerThread: one owned thread running a body until it is asked to stop; the body waits with
// SleepFor, which Stop and Wake interrupt. Never detached: the destructor stops and joins it.
// Start and Join from the owner; Stop, Wake and SleepFor are safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/mutex.h"

namespace zc {

// The period of a background thread: QUORVI_TEST_TICK_MS, when set to a positive number, in
// place of `period` (tests shorten the threads' ticks with it).
std::chrono::milliseconds TestTickOr(std::chrono::milliseconds period);

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // REQUIRES: not started yet. Runs body on the new thread.
  void Start(std::function<void(WorkerThread&)> body);
  // Asks the body to end; a SleepFor under way returns at once. Safe to call more than once.
  void Stop();
  // Waits for the body to return (at once when the thread was never started).
  void Join();
  // Ends the SleepFor under way, or the next one when none is.
  void Wake();
  // Waits for the duration or until woken; false, at once, when a stop has been asked for.
  bool SleepFor(std::chrono::milliseconds duration);
  bool StopRequested();

 private:
  Mutex mutex_;
  CondVar stopped_;
  bool stop_requested_ GUARDED_BY(mutex_) = false;
  bool woken_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace zc
