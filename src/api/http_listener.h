// HttpListener: the HTTP server of a process. Binds the requested port or one of the next
// fifteen on every IPv4 interface, serves each connection on a thread of its own (bounded in
// number, heads and bodies), and hands every request to one handler as an ApiRequest. Owned by
// the object that serves (the ledger's API thread, the head office's server); Stop may be
// called from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "platform/mutex.h"

namespace zc {

class HttpListener {
 public:
  static constexpr int kPortAttempts = 16;

  using Handler = std::function<ApiReply(ApiRequest&)>;
  // A route whose body the handler reads itself as it arrives.
  using UploadHandler = std::function<void(const httplib::Request&, httplib::Response&,
                                           const httplib::ContentReader&)>;
  // Called on the listening thread once a port is bound, before the first request is accepted.
  using BoundCallback = std::function<void(uint16_t port)>;

  HttpListener(uint16_t port, Handler handler);
  ~HttpListener();  // Join
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // REQUIRES: before Start. POSTs to `path` may send bodies up to max_body_bytes, and go to
  // `upload` instead of the handler.
  void AddUploadRoute(const char* path, size_t max_body_bytes, UploadHandler upload);
  // REQUIRES: before Start.
  void OnBound(BoundCallback bound) { on_bound_ = std::move(bound); }

  void Start();
  // Blocks until the server listens (true) or every port attempt failed (false).
  bool WaitUntilListening();
  // The port being tried or bound.
  uint16_t Port() const { return port_.load(); }
  // Deactivates the listener; safe to call more than once and from another thread.
  void Stop();
  // Waits until the listening thread and its connections have ended, stopping it again if it
  // was still binding.
  void Join();

  // The request as the handlers see it.
  static ApiRequest ToApiRequest(const httplib::Request& req);
  static void SendReply(ApiReply reply, httplib::Response& res);

 private:
  enum class State { kStarting, kListening, kFailed, kEnded };
  struct UploadRoute {
    const char* path;
    size_t max_body_bytes;
    UploadHandler handler;
  };

  void Execute();
  std::unique_ptr<httplib::Server> NewServer();
  bool Bind(httplib::Server& server, uint16_t port);
  void SetState(State state);
  // Whether the listening thread has ended, waiting briefly for it.
  bool HasEnded();

  std::atomic<uint16_t> port_;
  const Handler handler_;
  std::vector<UploadRoute> uploads_;
  BoundCallback on_bound_;

  Mutex server_mutex_;
  std::unique_ptr<httplib::Server> server_ GUARDED_BY(server_mutex_);
  bool stop_requested_ GUARDED_BY(server_mutex_) = false;

  Mutex state_mutex_;
  CondVar state_changed_;
  State state_ GUARDED_BY(state_mutex_) = State::kStarting;

  std::thread thread_;
};

}  // namespace zc
