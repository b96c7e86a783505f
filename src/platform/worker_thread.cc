/*
 * Runs one body on an owned thread and lets other threads end or shorten its sleeps. Stop and Wake
 * set a flag under the mutex and notify; SleepFor rechecks both flags in a loop, so neither
 * request is lost between sleeps.
 */
#include "platform/worker_thread.h"

#include <cstdlib>

namespace zc {

std::chrono::milliseconds TestTickOr(std::chrono::milliseconds period) {
  const char* text = std::getenv("QUORVI_TEST_TICK_MS");
  // Text that is not a number parses as 0 and falls back to `period`.
  const long ms = text ? std::strtol(text, nullptr, 10) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : period;
}

WorkerThread::~WorkerThread() {
  Stop();
  Join();
}

void WorkerThread::Start(std::function<void(WorkerThread&)> body) {
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void WorkerThread::Stop() {
  MutexLock lock(mutex_);
  stop_requested_ = true;
  stopped_.NotifyAll();
}

void WorkerThread::Wake() {
  MutexLock lock(mutex_);
  woken_ = true;
  stopped_.NotifyAll();
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::SleepFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  MutexLock lock(mutex_);
  // Stop is tested before the wake flag, so it wins when both are set.
  while (!stop_requested_) {
    if (woken_) {
      woken_ = false;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return true;
    // `left` is truncated to whole milliseconds; the extra one keeps the wait from ending just
    // short of the deadline and looping again.
    stopped_.WaitFor(mutex_, left + std::chrono::milliseconds(1));
  }
  return false;
}

bool WorkerThread::StopRequested() {
  MutexLock lock(mutex_);
  return stop_requested_;
}

}  // namespace zc
