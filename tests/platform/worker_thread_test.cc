/*
 * Checks that a worker's sleep can be cut short by a stop request, and that joining waits for the
 * body to finish. The body loops on SleepFor, which returns true when the time has run out and
 * false once a stop is requested.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace zc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(WorkerThread, StopInterruptsALongSleepAndJoinWaitsForTheBody) {
  std::atomic<int> ticks = 0;
  std::atomic<bool> body_ended = false;
  WorkerThread worker;
  worker.Start([&](WorkerThread& self) {
    // Counts the start of the body, so the test can wait for it before stopping. A sleep that ran
    // its time would make the count 2.
    ++ticks;
    while (self.SleepFor(std::chrono::hours(1))) ++ticks;
    body_ended = true;
  });
  while (ticks == 0) std::this_thread::yield();
  const auto start = steady_clock::now();
  worker.Stop();
  worker.Join();
  EXPECT_TRUE(body_ended);
  EXPECT_EQ(ticks, 1) << "the sleep ended by the stop, not by its time";
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

TEST(WorkerThread, SleepRunsItsTimeUntilStoppedThenReturnsAtOnce) {
  WorkerThread worker;
  const auto start = steady_clock::now();
  EXPECT_TRUE(worker.SleepFor(milliseconds(30)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
  worker.Stop();
  // A second stop must be harmless.
  worker.Stop();
  EXPECT_TRUE(worker.StopRequested());
  const auto after_stop = steady_clock::now();
  EXPECT_FALSE(worker.SleepFor(std::chrono::hours(1)));
  EXPECT_LT(steady_clock::now() - after_stop, milliseconds(100));
  worker.Join();  // never started: returns at once
}

TEST(WorkerThread, DestructionStopsAndJoinsARunningBody) {
  std::atomic<int> ticks = 0;
  std::atomic<bool> body_ended = false;
  {
    // The inner scope ends while the body still loops, so the destructor alone must end it before
    // the captured atomics are read.
    WorkerThread worker;
    worker.Start([&](WorkerThread& self) {
      while (self.SleepFor(milliseconds(1))) ++ticks;
      body_ended = true;
    });
    while (ticks < 3) std::this_thread::yield();
  }
  EXPECT_TRUE(body_ended);
}

}  // namespace
}  // namespace zc
