#include "api/http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "api/bounded_server.h"
#include "api/connection_queue.h"

namespace zc {

namespace {

constexpr size_t kMaxConnections = 512;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;  // a statement upload fits easily
constexpr time_t kKeepAliveSeconds = 3;
constexpr size_t kKeepAliveRequests = 100000;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;

// Replies that the HTTP layer produced itself (a malformed request, an oversized body, a method
// nobody handles) get the JSON error envelope like every other reply.
httplib::Server::HandlerResponse FillHttpLayerError(const httplib::Request&,
                                                    httplib::Response& res) {
  if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
  const char* message = res.status == 413   ? "Request body is too large."
                        : res.status == 404 ? kNoSuchRoute
                                            : kUnreadableInput;
  HttpListener::SendReply(ErrorReply(res.status, message), res);
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

HttpListener::HttpListener(uint16_t port, Handler handler)
    : port_(port), handler_(std::move(handler)) {}

HttpListener::~HttpListener() { Join(); }

void HttpListener::AddUploadRoute(const char* path, size_t max_body_bytes, UploadHandler upload) {
  uploads_.push_back({path, max_body_bytes, std::move(upload)});
}

ApiRequest HttpListener::ToApiRequest(const httplib::Request& req) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path.empty() ? "/" : req.path;
  const size_t question = req.target.find('?');
  if (question != std::string::npos) request.query = req.target.substr(question + 1);
  request.params.insert(req.params.begin(), req.params.end());
  request.headers.assign(req.headers.begin(), req.headers.end());
  request.body = req.body;
  request.client_address = req.remote_addr;
  return request;
}

void HttpListener::SendReply(ApiReply reply, httplib::Response& res) {
  res.status = reply.status;
  if (!reply.cache_control.empty()) res.set_header("Cache-Control", reply.cache_control);
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.source) {
    res.body = std::move(reply.body);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", reply.content_type);
    return;
  }
  // Streamed in pieces; given with its length so that the library sends it as it is.
  res.set_content_provider(reply.source->Size(), reply.content_type,
                           [source = reply.source](size_t offset, size_t length,
                                                   httplib::DataSink& sink) {
                             const std::string_view piece = source->Read(offset, length);
                             if (piece.empty()) return false;
                             sink.write(piece.data(), piece.size());
                             return true;
                           });
}

std::unique_ptr<httplib::Server> HttpListener::NewServer() {
  auto server = std::make_unique<BoundedServer>(kMaxBodyBytes);
  server->new_task_queue = [] { return new ConnectionThreadQueue(kMaxConnections); };
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_keep_alive_max_count(kKeepAliveRequests);
  server->set_read_timeout(kReadTimeoutSeconds);
  server->set_write_timeout(kWriteTimeoutSeconds);
  server->set_error_handler(httplib::Server::HandlerWithResponse(FillHttpLayerError));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ApiRequest request = ToApiRequest(req);
    SendReply(handler_(request), res);
  };
  for (const UploadRoute& route : uploads_) {
    server->AllowLargerBody("POST", route.path, route.max_body_bytes);
    server->Post(route.path, route.handler);
  }
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  return server;
}

bool HttpListener::Bind(httplib::Server& server, uint16_t port) {
  int listen_fd = -1;
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second instance bind the
  // same port instead of moving on to the next one.
  server.set_socket_options([&listen_fd](int fd) {
    // Children (a browser started for the user) must not inherit the listening socket.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = fd;
  });
  if (!server.bind_to_port("0.0.0.0", port)) return false;
  // The library listens with a backlog of 5; a burst of clients (a workstation and several
  // phones connecting at once) would then wait for SYN retries.
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (listen_fd >= 0 && ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port_.store(ntohs(bound.sin_port));
  return true;
}

void HttpListener::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void HttpListener::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    httplib::Server* server;
    {
      MutexLock lock(server_mutex_);
      if (stop_requested_) break;
      server_ = NewServer();
      server = server_.get();
    }
    if (Bind(*server, port_.load())) {
      if (on_bound_) on_bound_(port_.load());
      SetState(State::kListening);
      server->listen_after_bind();  // the accept loop; returns when the server is stopped
      SetState(State::kEnded);
      return;
    }
    port_.store(static_cast<uint16_t>(port_.load() + 1));
  }
  SetState(State::kFailed);
}

void HttpListener::SetState(State state) {
  MutexLock lock(state_mutex_);
  state_ = state;
  state_changed_.NotifyAll();
}

bool HttpListener::WaitUntilListening() {
  MutexLock lock(state_mutex_);
  while (state_ == State::kStarting) state_changed_.Wait(state_mutex_);
  return state_ == State::kListening;
}

bool HttpListener::HasEnded() {
  MutexLock lock(state_mutex_);
  if (state_ != State::kEnded && state_ != State::kFailed)
    state_changed_.WaitFor(state_mutex_, std::chrono::milliseconds(20));
  return state_ == State::kEnded || state_ == State::kFailed;
}

void HttpListener::Stop() {
  MutexLock lock(server_mutex_);
  stop_requested_ = true;
  if (server_) server_->stop();
}

void HttpListener::Join() {
  if (!thread_.joinable()) return;
  // A stop that arrives between the bind and the start of the accept loop is missed by the
  // library, so it is repeated until the thread has ended.
  while (!HasEnded()) Stop();
  thread_.join();
  MutexLock lock(server_mutex_);
  server_.reset();
}

}  // namespace zc
