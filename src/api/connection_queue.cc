#include "api/connection_queue.h"

#include <thread>

namespace zc {

ConnectionThreadQueue::ConnectionThreadQueue(size_t max_connections)
    : max_connections_(max_connections), state_(std::make_shared<State>()) {}

void ConnectionThreadQueue::enqueue(std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->changed.wait(lock, [&] { return state_->active < max_connections_; });
    ++state_->active;
  }
  std::thread([state = state_, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> lock(state->mu);
    --state->active;
    state->changed.notify_all();
  }).detach();
}

void ConnectionThreadQueue::shutdown() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->active == 0; });
}

}  // namespace zc
