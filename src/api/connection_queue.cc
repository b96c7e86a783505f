/*
 * Runs each queued job on a detached thread of its own, with a shared count of active jobs that
 * makes enqueue wait at the limit and shutdown wait for zero.
 */
#include "api/connection_queue.h"

#include <thread>

namespace zc {

ConnectionThreadQueue::ConnectionThreadQueue(size_t max_connections)
    : max_connections_(max_connections), state_(std::make_shared<State>()) {}

void ConnectionThreadQueue::enqueue(std::function<void()> fn) {
  {
    MutexLock lock(state_->mu);
    while (state_->active >= max_connections_) state_->changed.Wait(state_->mu);
    // Counted before the thread starts, so a later shutdown cannot see zero while this job has yet
    // to run.
    ++state_->active;
  }
  std::thread([state = state_, fn = std::move(fn)] {
    fn();
    MutexLock lock(state->mu);
    --state->active;
    state->changed.NotifyAll();
  }).detach();
}

void ConnectionThreadQueue::shutdown() {
  MutexLock lock(state_->mu);
  while (state_->active > 0) state_->changed.Wait(state_->mu);
}

}  // namespace zc
