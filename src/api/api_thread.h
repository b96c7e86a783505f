// TCoopApiThread: the ledger's server. Owns the HTTP listener (the requested port or one of the
// next fifteen), the request pipeline and the threads beside it, and answers every request
// through the pipeline; HandleRequest runs one request of the HTTP library through it. Created
// and released by the main thread; StopServer may be called from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/head_office_shipper.h"
#include "api/http_listener.h"
#include "api/receipt_sender.h"
#include "api/request_hook.h"
#include "api/request_pipeline.h"
#include "api/scale_routes.h"
#include "api/scale_reader.h"

namespace zc {

class TCoopDB;
class TQuorviManager;

class TCoopApiThread {
 public:
  static constexpr int kPortAttempts = HttpListener::kPortAttempts;

  // db is used, not owned, and must outlive this object. app_dir is where the program's files
  // go (exports, imports, the suite's folders); the pages come from ui_dir ("" is app_dir's
  // ui/). With the suite, the suite manager is created here, before the server binds, and
  // answers requests ahead of the static files.
  TCoopApiThread(TCoopDB& db, std::string app_dir, uint16_t port, bool with_suite = false,
                 std::string ui_dir = "");
  // Stops the server and waits for the API thread, then releases the suite.
  ~TCoopApiThread();
  TCoopApiThread(const TCoopApiThread&) = delete;
  TCoopApiThread& operator=(const TCoopApiThread&) = delete;

  // REQUIRES: before Start. The hook is not owned and must outlive this object.
  void AddRequestHook(RequestHook& hook) { pipeline_.AddHook(hook); }
  // REQUIRES: before Start. The ledger's SMS receipts are sent through send, on a thread started
  // with the server and stopped before the suite; cancel (may be empty) ends a send under way.
  // With the suite, they go through its SMS provider unless replaced here; without the suite
  // and a sender, queued receipts wait in the ledger.
  void SetReceiptSender(ReceiptSendFunction send, std::function<void()> cancel,
                        ReceiptSender::Options options = {});
  void Start();
  // Blocks until the server listens (true) or every port attempt failed (false).
  bool WaitUntilListening();
  // The port being tried or bound.
  uint16_t Port() const { return listener_.Port(); }
  // Ends the suite's outbound calls and the receipt sender's send, and deactivates the
  // listener; safe to call more than once and from another thread.
  void StopServer();
  // Stops the server and waits until the API thread and its connections have ended, then the
  // receipt sender, the shipper and the scale reader, then stops the suite's background threads.
  void Join();
  // The suite manager; nullptr without the suite.
  TQuorviManager* suite() { return suite_.get(); }

  // Runs the request through the pipeline and sends its reply.
  void HandleRequest(const httplib::Request& req, httplib::Response& res);
  // The same for a route whose body is read to disk as it arrives (large string members go to
  // files of their own), one such upload at a time.
  void HandleLargeUpload(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& read_body);

 private:
  // Creates the suite manager, its receipt sender and the head-office shipper, its hook first
  // in the pipeline.
  void StartSuite(TCoopDB& db, const std::string& app_dir, const std::string& ui_dir, uint16_t port);
  void StartHeadOfficeShipping();

  std::atomic<bool> large_upload_running_{false};
  std::unique_ptr<TQuorviManager> suite_;
  RequestPipeline pipeline_;
  std::unique_ptr<ReceiptSender> receipts_;
  std::unique_ptr<HeadOfficeShipper> shipper_;  // with the suite, which keeps its settings
  ScaleReader scale_;  // started with the server, stopped after it
  ScaleRoutes scale_routes_;

  HttpListener listener_;  // last: stopped and joined first
};

}  // namespace zc
