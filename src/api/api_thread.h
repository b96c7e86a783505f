// TCoopApiThread: owns the HTTP server, binds the requested port or one of the next fifteen,
// and answers every request through HandleRequest. Ledger routes run one at a time under the
// ledger lock. Created and released by the main thread; StopServer may be called from any
// thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "api/gzip_file_cache.h"
#include "api/origin_guard.h"
#include "platform/mutex.h"

namespace zc {

class TCoopDB;

class TCoopApiThread {
 public:
  static constexpr int kPortAttempts = 16;

  // db is used, not owned, and must outlive this object.
  TCoopApiThread(TCoopDB& db, std::string app_dir, uint16_t port);
  // Stops the server and waits for the API thread.
  ~TCoopApiThread();
  TCoopApiThread(const TCoopApiThread&) = delete;
  TCoopApiThread& operator=(const TCoopApiThread&) = delete;

  void Start();
  // Blocks until the server listens (true) or every port attempt failed (false).
  bool WaitUntilListening();
  // The port being tried or bound.
  uint16_t Port() const { return port_.load(); }
  // Deactivates the listener; safe to call more than once and from another thread.
  void StopServer();
  // Waits until the API thread has ended (stopping it again if it was still binding).
  void Join();

  // The request frame: origin guard, static files, then the ledger routes under the lock.
  void HandleRequest(const httplib::Request& req, httplib::Response& res);

 private:
  enum class State { kStarting, kListening, kFailed, kEnded };

  void Execute();
  std::unique_ptr<httplib::Server> NewServer();
  bool BindServer(httplib::Server& server, uint16_t port);
  // Computes the ledger's running totals before the first request, so that the page's first
  // load does not wait for a scan of every ticket (a second or so at millions of tickets).
  void WarmLedger();
  void SetState(State state);
  // Whether the API thread has ended, waiting briefly for it.
  bool HasEnded();
  // A file streamed from disk as it is; 404 when it cannot be opened.
  void SendFile(const std::string& path, const char* content_type, httplib::Response& res);
  // A file of the page, gzip-compressed (once, then from memory) for a client that accepts it.
  void SendUiFile(const std::string& path, const char* content_type, const httplib::Request& req,
                  httplib::Response& res);
  // A file of the exports folder as an attachment, or the 404 envelope for any other name.
  void SendExportFile(const std::string& name, httplib::Response& res);

  TCoopDB& db_;  // used only under ledger_lock_
  const std::string app_dir_;
  std::atomic<uint16_t> port_;
  const OriginGuard origin_guard_;
  GzipFileCache gzip_files_;

  Mutex ledger_lock_;  // serialises the ledger routes: TCoopDB has no lock of its own

  Mutex server_mutex_;
  std::unique_ptr<httplib::Server> server_ GUARDED_BY(server_mutex_);
  bool stop_requested_ GUARDED_BY(server_mutex_) = false;

  Mutex state_mutex_;
  CondVar state_changed_;
  State state_ GUARDED_BY(state_mutex_) = State::kStarting;

  std::thread thread_;
};

}  // namespace zc
