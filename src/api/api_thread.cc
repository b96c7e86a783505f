#include "api/api_thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>

#include "api/api_reply.h"
#include "api/bounded_server.h"
#include "api/connection_queue.h"
#include "api/export_download.h"
#include "api/gzip.h"
#include "api/gzip_file_cache.h"
#include "api/json_text.h"
#include "api/route_table.h"
#include "ledger/coop_db.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr size_t kMaxConnections = 512;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;  // a statement upload fits easily
constexpr time_t kKeepAliveSeconds = 3;
constexpr size_t kKeepAliveRequests = 100000;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;

constexpr size_t kGzipFromBytes = 1024;  // smaller replies gain nothing from compression

void SetReplyHeaders(const ApiReply& reply, httplib::Response& res) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-cache");
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
}

void SendJson(const ApiReply& reply, httplib::Response& res) {
  SetReplyHeaders(reply, res);
  res.set_content(reply.json, "application/json; charset=utf-8");
}

// A reply to a client that accepts gzip is sent compressed when it is large (the state document
// of a big register is megabytes; the library does not compress this content type itself).
void SendJson(const ApiReply& reply, const httplib::Request& req, httplib::Response& res) {
  if (reply.json.size() < kGzipFromBytes || !AcceptsGzip(req.get_header_value("Accept-Encoding"))) {
    SendJson(reply, res);
    return;
  }
  SetReplyHeaders(reply, res);
  res.set_header("Content-Encoding", "gzip");
  res.set_header("Vary", "Accept-Encoding");
  res.set_content(GzipCompress(reply.json), "application/json; charset=utf-8");
}

std::optional<std::string_view> HeaderOf(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Replies that the HTTP layer produced itself (a malformed request, an oversized body, a method
// nobody handles) get the JSON error envelope like every other reply.
httplib::Server::HandlerResponse FillHttpLayerError(const httplib::Request&,
                                                    httplib::Response& res) {
  if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
  const char* message = res.status == 413   ? "Request body is too large."
                        : res.status == 404 ? kNoSuchRoute
                                            : kUnreadableInput;
  SendJson(ErrorReply(res.status, message), res);
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

TCoopApiThread::TCoopApiThread(TCoopDB& db, std::string app_dir, uint16_t port)
    : db_(db),
      app_dir_(app_dir.empty() || app_dir.back() != '/' ? app_dir + "/" : app_dir),
      port_(port),
      origin_guard_(MachineHostName()) {}

TCoopApiThread::~TCoopApiThread() { Join(); }

void TCoopApiThread::Start() { thread_ = std::thread([this] { Execute(); }); }

std::unique_ptr<httplib::Server> TCoopApiThread::NewServer() {
  auto server = std::make_unique<BoundedServer>(kMaxBodyBytes);
  server->new_task_queue = [] { return new ConnectionThreadQueue(kMaxConnections); };
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_keep_alive_max_count(kKeepAliveRequests);
  server->set_read_timeout(kReadTimeoutSeconds);
  server->set_write_timeout(kWriteTimeoutSeconds);
  server->set_error_handler(httplib::Server::HandlerWithResponse(FillHttpLayerError));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    HandleRequest(req, res);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  return server;
}

bool TCoopApiThread::BindServer(httplib::Server& server, uint16_t port) {
  int listen_fd = -1;
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second instance bind the
  // same port instead of moving on to the next one.
  server.set_socket_options([&listen_fd](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = fd;
  });
  if (!server.bind_to_port("0.0.0.0", port)) return false;
  // The library listens with a backlog of 5; a burst of clients (a workstation and several
  // phones connecting at once) would then wait for SYN retries.
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  return true;
}

void TCoopApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    httplib::Server* server;
    {
      MutexLock lock(server_mutex_);
      if (stop_requested_) break;
      server_ = NewServer();
      server = server_.get();
    }
    if (BindServer(*server, port_.load())) {
      WarmLedger();
      SetState(State::kListening);
      server->listen_after_bind();  // the accept loop; returns when the server is stopped
      SetState(State::kEnded);
      return;
    }
    port_.store(static_cast<uint16_t>(port_.load() + 1));
  }
  SetState(State::kFailed);
}

void TCoopApiThread::WarmLedger() {
  try {
    MutexLock lock(ledger_lock_);
    db_.LoadTotals();
  } catch (const std::exception&) {
    // The first request that needs the totals meets the same failure and answers it.
  }
}

void TCoopApiThread::SetState(State state) {
  MutexLock lock(state_mutex_);
  state_ = state;
  state_changed_.NotifyAll();
}

bool TCoopApiThread::WaitUntilListening() {
  MutexLock lock(state_mutex_);
  while (state_ == State::kStarting) state_changed_.Wait(state_mutex_);
  return state_ == State::kListening;
}

bool TCoopApiThread::HasEnded() {
  MutexLock lock(state_mutex_);
  if (state_ != State::kEnded && state_ != State::kFailed)
    state_changed_.WaitFor(state_mutex_, std::chrono::milliseconds(20));
  return state_ == State::kEnded || state_ == State::kFailed;
}

void TCoopApiThread::StopServer() {
  MutexLock lock(server_mutex_);
  stop_requested_ = true;
  if (server_) server_->stop();
}

void TCoopApiThread::Join() {
  if (!thread_.joinable()) return;
  // A stop that arrives between the bind and the start of the accept loop is missed by the
  // library, so it is repeated until the thread has ended.
  while (!HasEnded()) StopServer();
  thread_.join();
  MutexLock lock(server_mutex_);
  server_.reset();
}

void TCoopApiThread::SendFile(const std::string& path, const char* content_type,
                              httplib::Response& res) {
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!FileExists(path) || !*file) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
    return;
  }
  file->seekg(0, std::ios::end);
  const size_t size = static_cast<size_t>(file->tellg());
  file->seekg(0);
  res.status = 200;
  res.set_header("Cache-Control",
                 StartsWith(content_type, "font/") ? "public, max-age=86400" : "no-cache");
  // Streamed from disk in chunks rather than read into memory.
  res.set_content_provider(size, content_type,
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             file->seekg(static_cast<std::streamoff>(offset));
                             file->read(buf, static_cast<std::streamsize>(std::min(length, sizeof buf)));
                             const std::streamsize got = file->gcount();
                             if (got <= 0) return false;
                             sink.write(buf, static_cast<size_t>(got));
                             return true;
                           });
}

void TCoopApiThread::SendUiFile(const std::string& path, const char* content_type,
                                const httplib::Request& req, httplib::Response& res) {
  SendFile(path, content_type, res);
  if (res.status != 200) return;
  res.set_header("Vary", "Accept-Encoding");
  if (res.content_length_ < kGzipFromBytes || !AcceptsGzip(req.get_header_value("Accept-Encoding")))
    return;
  if (auto gzip = gzip_files_.Get(path)) {
    res.set_header("Content-Encoding", "gzip");
    // Given as a provider of known length: the library would compress a text/html body again.
    res.set_content_provider(gzip->size(), content_type,
                             [gzip](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(gzip->data() + offset,
                                          std::min(length, gzip->size() - offset));
                               return true;
                             });
  }
}

void TCoopApiThread::SendExportFile(const std::string& name, httplib::Response& res) {
  const char* content_type = ExportContentType(name);
  const std::string path = app_dir_ + "exports/" + name;
  if (!content_type || !FileExists(path)) {
    SendJson(ErrorReply(404, "Requested file was not found."), res);
    return;
  }
  SendFile(path, content_type, res);
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("X-Content-Type-Options", "nosniff");
}

void TCoopApiThread::HandleRequest(const httplib::Request& req, httplib::Response& res) {
  if (!origin_guard_.Allows(HeaderOf(req, "Host"), HeaderOf(req, "Origin"))) {
    SendJson(ErrorReply(403, "Request origin not allowed."), res);
    return;
  }
  const std::string path = req.path.empty() ? "/" : req.path;
  try {
    if (req.method == "GET" && (path == "/" || path == "/index.html")) {
      SendUiFile(app_dir_ + "ui/index.html", "text/html; charset=utf-8", req, res);
      return;
    }
    if (req.method == "GET" && path == "/fonts/fontawesome.ttf") {
      SendUiFile(app_dir_ + "ui/fontawesome.ttf", "font/ttf", req, res);
      return;
    }
    // Files are replaced whole by renaming, so a download under way keeps the file it opened
    // and needs no ledger lock.
    if (req.method == "GET" && path == "/api/download") {
      SendExportFile(req.get_param_value("file"), res);
      return;
    }
    MutexLock lock(ledger_lock_);
    for (const Route& route : LedgerRoutes()) {
      if (req.method == route.method && path == route.path) {
        SendJson(route.handler(RouteContext{req, db_, app_dir_, lock}), req, res);
        return;
      }
    }
    SendJson(ErrorReply(404, kNoSuchRoute), res);
  } catch (const std::exception& e) {
    SendJson(ErrorReply(500, e.what()), res);
  }
}

}  // namespace zc
