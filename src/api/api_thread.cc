/*
 * Wires the ledger, the request pipeline, the optional suite and the worker threads into one
 * server and orders their start and stop. Requests from the listener go through one pipeline, as
 * do those the suite raises in process, so both meet the same hooks. Callbacks set during
 * construction link the parts, and those that touch the ledger run under its lock. Construction
 * comes first, then Start; StopServer only signals the parts, while Join also waits for them.
 */
#include "api/api_thread.h"

#include <filesystem>

#include "api/api_reply.h"
#include "api/large_json_body.h"
#include "api/state_snapshot.h"
#include "ledger/coop_db.h"
#include "platform/files.h"
#include "suite/core/json_store.h"
#include "suite/backup/head_office_settings.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/sms_providers.h"

namespace zc {

namespace {

constexpr const char* kAppSlug = "zarvo-coop";
// The space after \x94 ends the hex escape; a hex digit directly behind it, such as the D of
// Dairy, would be read as part of it.
constexpr const char* kAppName = "ZarvoCoop \xE2\x80\x94 Dairy, Coffee & Tea Co-op Weigh-In";
// Routes whose bodies are read to disk as they arrive, with a limit of their own.
struct LargeUploadRoute {
  const char* path;
  // Counts the body as sent, not the decoded file: base64 spends 4 characters on 3 bytes, so 1 GiB
  // of body carries at most about 768 MiB of archive.
  size_t max_body_bytes;
};
constexpr LargeUploadRoute kLargeUploadRoutes[] = {
    {"/api/quorvi/backup/restore", size_t{1} << 30},  // a backup archive in base64
};

}  // namespace

// The lambdas given to the listener capture this, which holds because the listener is the last
// member: built after everything it calls and destroyed before it.
TCoopApiThread::TCoopApiThread(TCoopDB& db, std::string app_dir, uint16_t port, bool with_suite,
                               std::string ui_dir)
    : pipeline_(db, WithTrailingSlash(app_dir),
                ui_dir.empty() ? WithTrailingSlash(app_dir) + "ui/" : WithTrailingSlash(ui_dir)),
      scale_routes_(pipeline_.ledger(), scale_),
      listener_(port, [this](ApiRequest& request) { return pipeline_.Handle(request); }) {
  if (with_suite) StartSuite(db, app_dir, ui_dir, port);
  for (const LargeUploadRoute& route : kLargeUploadRoutes) {
    listener_.AddUploadRoute(route.path, route.max_body_bytes,
                             [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read_body) {
                               HandleLargeUpload(req, res, read_body);
                             });
  }
  // The bound port can differ from the requested one when that was taken, so the suite learns the
  // real number only here.
  listener_.OnBound([this](uint16_t bound) {
    if (suite_) suite_->SetBoundPort(bound);
    pipeline_.ledger().Warm();
  });
  // After the suite's hook, whose staff gate guards the scale settings too.
  pipeline_.AddHook(scale_routes_);
  pipeline_.ledger().UseScale(scale_);
  scale_.Configure(pipeline_.ledger().Locked([](TCoopDB& ledger) { return ledger.LoadScaleSettings(); }));
}

void TCoopApiThread::StartSuite(TCoopDB& db, const std::string& app_dir, const std::string& ui_dir,
                                uint16_t port) {
  suite_ = std::make_unique<TQuorviManager>(kAppSlug, kAppName, app_dir, port, ui_dir);
  pipeline_.AddHook(*suite_);
  // The path is copied into the callback, and the work runs with the ledger locked, so no other
  // locked ledger work can interleave with it.
  suite_->SetLedgerGuard([this, path = db.path()](const std::function<bool(const std::string&)>& work) {
    return pipeline_.ledger().Locked([&](TCoopDB&) { return work(path); });
  });
  suite_->SetLocalApi({
      [this] { return pipeline_.ledger().Locked([](TCoopDB& ledger) { return BuildStateJson(ledger); }); },
      [this](ApiRequest& request) { return pipeline_.Handle(request); }});
  // The guard and the local API are set before the worker starts, so it never runs without them.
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
  // These callbacks reach into the shipper, which is destroyed before the suite; the suite's
  // threads must therefore have ended before members are released, as Join ensures.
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

// The listener comes last, so the threads that requests rely on are already started when the first
// one arrives.
void TCoopApiThread::Start() {
  if (receipts_) receipts_->Start();
  if (shipper_) shipper_->Start();
  scale_.Start();
  listener_.Start();
}

bool TCoopApiThread::WaitUntilListening() { return listener_.WaitUntilListening(); }

void TCoopApiThread::StopServer() {
  if (suite_) suite_->CancelOutboundCalls();
  if (receipts_) receipts_->Stop();
  if (shipper_) shipper_->Stop();
  scale_.Stop();
  listener_.Stop();
}

// Joining the listener first means no connection is still being served while the workers end. The
// suite shuts down last because the receipt and shipping callbacks use it. The destructor calls
// this again after an explicit Join, so each step must tolerate repetition.
void TCoopApiThread::Join() {
  StopServer();
  listener_.Join();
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
  ApiRequest request = HttpListener::ToApiRequest(req);
  HttpListener::SendReply(pipeline_.Handle(request), res);
}

void TCoopApiThread::HandleLargeUpload(const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read_body) {
  // One at a time: each may put a gigabyte on disk before the pipeline has seen it.
  bool idle = false;
  if (!large_upload_running_.compare_exchange_strong(idle, true))
    return HttpListener::SendReply(TryAgainLater("uploads", 10), res);
  // Declared only after the flag is won, so a refused upload cannot clear the flag of the running
  // one; every later return clears it.
  struct Release {
    std::atomic<bool>& running;
    ~Release() { running = false; }
  } release{large_upload_running_};

  LargeJsonBody body(suite_ ? suite_->BaseDir() + "updates" : std::filesystem::temp_directory_path().string());
  // Once the body is known to be unreadable the rest is still read, and dropped: a client that
  // sends the whole body before it reads the answer would otherwise meet a closed connection
  // instead of the refusal.
  bool unreadable = false;
  const bool read = read_body([&](const char* data, size_t length) {
    if (!unreadable) unreadable = !body.Add(std::string_view(data, length));
    return true;
  });
  if (!read || unreadable || !body.Finish())
    return HttpListener::SendReply(ErrorReply(400, kUnreadableInput), res);
  ApiRequest request = HttpListener::ToApiRequest(req);
  request.body = body.KeptText();
  request.large_members = body.SpilledMembers();
  HttpListener::SendReply(pipeline_.Handle(request), res);
}

}  // namespace zc
