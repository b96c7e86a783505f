#include "api/api_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "api/api_reply.h"
#include "api/bounded_server.h"
#include "api/connection_queue.h"
#include "api/large_json_body.h"
#include "api/state_snapshot.h"
#include "ledger/coop_db.h"
#include "suite/core/json_store.h"
#include "suite/backup/head_office_settings.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/sms_providers.h"

namespace zc {

namespace {

constexpr const char* kAppSlug = "zarvo-coop";
constexpr const char* kAppName = "ZarvoCoop \xE2\x80\x94 Dairy, Coffee & Tea Co-op Weigh-In";
constexpr size_t kMaxConnections = 512;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;  // a statement upload fits easily
// Routes whose bodies are read to disk as they arrive, with a limit of their own.
struct LargeUploadRoute {
  const char* path;
  size_t max_body_bytes;
};
constexpr LargeUploadRoute kLargeUploadRoutes[] = {
    {"/api/quorvi/backup/restore", size_t{1} << 30},  // a backup archive in base64
};
constexpr time_t kKeepAliveSeconds = 3;
constexpr size_t kKeepAliveRequests = 100000;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 5;

// The pipeline's view of a request: the path as the routes match it, the raw query text.
ApiRequest ToApiRequest(const httplib::Request& req) {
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

void SendReply(ApiReply reply, httplib::Response& res) {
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

// Replies that the HTTP layer produced itself (a malformed request, an oversized body, a method
// nobody handles) get the JSON error envelope like every other reply.
httplib::Server::HandlerResponse FillHttpLayerError(const httplib::Request&,
                                                    httplib::Response& res) {
  if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
  const char* message = res.status == 413   ? "Request body is too large."
                        : res.status == 404 ? kNoSuchRoute
                                            : kUnreadableInput;
  SendReply(ErrorReply(res.status, message), res);
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

TCoopApiThread::TCoopApiThread(TCoopDB& db, std::string app_dir, uint16_t port, bool with_suite)
    : port_(port),
      pipeline_(db, app_dir.empty() || app_dir.back() != '/' ? app_dir + "/" : app_dir),
      scale_routes_(pipeline_.ledger(), scale_) {
  if (with_suite) StartSuite(db, app_dir, port);
  // After the suite's hook, whose staff gate guards the scale settings too.
  pipeline_.AddHook(scale_routes_);
  pipeline_.ledger().UseScale(scale_);
  scale_.Configure(pipeline_.ledger().Locked([](TCoopDB& ledger) { return ledger.LoadScaleSettings(); }));
}

void TCoopApiThread::StartSuite(TCoopDB& db, const std::string& app_dir, uint16_t port) {
  suite_ = std::make_unique<TQuorviManager>(kAppSlug, kAppName, app_dir, port);
  pipeline_.AddHook(*suite_);
  suite_->SetLedgerGuard([this, path = db.path()](const std::function<bool(const std::string&)>& work) {
    return pipeline_.ledger().Locked([&](TCoopDB&) { return work(path); });
  });
  suite_->SetLocalApi({
      [this] { return pipeline_.ledger().Locked([](TCoopDB& ledger) { return BuildStateJson(ledger); }); },
      [this](ApiRequest& request) { return pipeline_.Handle(request); }});
  suite_->StartBackgroundWorker();
  StartHeadOfficeShipping();
  SetReceiptSender(
      [&suite = *suite_](const std::string& phone, const std::string& text) {
        const SmsSendResult result = SendSmsThroughProvider(suite, phone, text);
        if (result.Sent()) return ReceiptSendResult{true, ""};
        return ReceiptSendResult{false, StoreString(result.reply, "error", "The SMS was not sent.")};
      },
      [&suite = *suite_] { suite.CancelOutboundCalls(); });
}

void TCoopApiThread::StartHeadOfficeShipping() {
  shipper_ = std::make_unique<HeadOfficeShipper>(
      pipeline_.ledger(), [&suite = *suite_] { return HeadOfficeLinkOf(suite); },
      HeadOfficeShipper::Options{});
  suite_->SetHeadOfficeControl({
      [this](bool on) { pipeline_.ledger().Locked([on](TCoopDB& ledger) { ledger.SwitchShipping(on); }); },
      [this] { return shipper_->Status(); },
      [this] { shipper_->Wake(); }});
}

TCoopApiThread::~TCoopApiThread() { Join(); }

void TCoopApiThread::SetReceiptSender(ReceiptSendFunction send, std::function<void()> cancel,
                                      ReceiptSender::Options options) {
  receipts_ = std::make_unique<ReceiptSender>(pipeline_.ledger(), std::move(send),
                                              std::move(cancel), std::move(options));
  pipeline_.ledger().OnReceiptQueued([sender = receipts_.get()] { sender->Wake(); });
}

void TCoopApiThread::Start() {
  if (receipts_) receipts_->Start();
  if (shipper_) shipper_->Start();
  scale_.Start();
  thread_ = std::thread([this] { Execute(); });
}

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
  for (const LargeUploadRoute& route : kLargeUploadRoutes) {
    server->AllowLargerBody("POST", route.path, route.max_body_bytes);
    server->Post(route.path, [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read_body) {
      HandleLargeUpload(req, res, read_body);
    });
  }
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
  if (suite_) suite_->SetBoundPort(port_.load());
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
      pipeline_.ledger().Warm();
      SetState(State::kListening);
      server->listen_after_bind();  // the accept loop; returns when the server is stopped
      SetState(State::kEnded);
      return;
    }
    port_.store(static_cast<uint16_t>(port_.load() + 1));
  }
  SetState(State::kFailed);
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
  if (suite_) suite_->CancelOutboundCalls();
  if (receipts_) receipts_->Stop();
  if (shipper_) shipper_->Stop();
  scale_.Stop();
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
  {
    MutexLock lock(server_mutex_);
    server_.reset();
  }
  if (receipts_) {
    receipts_->Stop();
    receipts_->Join();
  }
  if (shipper_) {
    shipper_->Stop();
    shipper_->Join();
  }
  scale_.Stop();
  scale_.Join();
  if (suite_) suite_->Shutdown();
}

void TCoopApiThread::HandleRequest(const httplib::Request& req, httplib::Response& res) {
  ApiRequest request = ToApiRequest(req);
  SendReply(pipeline_.Handle(request), res);
}

void TCoopApiThread::HandleLargeUpload(const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read_body) {
  // One at a time: each may put a gigabyte on disk before the pipeline has seen it.
  bool idle = false;
  if (!large_upload_running_.compare_exchange_strong(idle, true))
    return SendReply(TryAgainLater("uploads", 10), res);
  struct Release {
    std::atomic<bool>& running;
    ~Release() { running = false; }
  } release{large_upload_running_};

  LargeJsonBody body(suite_ ? suite_->BaseDir() + "updates" : std::filesystem::temp_directory_path().string());
  const bool read = read_body([&body](const char* data, size_t length) {
    return body.Add(std::string_view(data, length));
  });
  if (!read || !body.Finish()) return SendReply(ErrorReply(400, kUnreadableInput), res);
  ApiRequest request = ToApiRequest(req);
  request.body = body.KeptText();
  request.large_members = body.SpilledMembers();
  SendReply(pipeline_.Handle(request), res);
}

}  // namespace zc
