// The HTTP server's task queue: every accepted connection is served on a thread of its own, so a
// handler that waits (for the ledger lock, or on a request to this same server) never starves
// another connection. Used by the accept loop thread and the connection threads.
#pragma once

#include <httplib.h>

#include <memory>

#include "platform/mutex.h"

namespace zc {

class ConnectionThreadQueue : public httplib::TaskQueue {
 public:
  // At most max_connections are served at once; the accept loop waits for a free slot beyond
  // that (the read and keep-alive timeouts guarantee slots come free).
  explicit ConnectionThreadQueue(size_t max_connections);

  void enqueue(std::function<void()> fn) override;
  // Waits until every connection thread has finished.
  void shutdown() override;

 private:
  // Shared with the detached connection threads so that it outlives the last of them.
  struct State {
    Mutex mu;
    CondVar changed;
    size_t active GUARDED_BY(mu) = 0;
  };

  const size_t max_connections_;
  std::shared_ptr<State> state_;
};

}  // namespace zc
