// HeadOfficeShipper: the thread that ships this centre's outbox to the head office's PostgreSQL.
// It reads a batch under the ledger lock, applies it at the head office in one PostgreSQL
// transaction with no lock held, and only then acknowledges it under the lock, so a crash
// anywhere resends at most the batch under way, which the head office's upserts absorb. While
// the outbox is empty it looks again every poll and sends a heartbeat now and then (the head
// office shows when it last heard from the centre). When PostgreSQL fails it drops the
// connection and tries again after a pause that doubles up to a ceiling; the centre keeps
// posting meanwhile and the backlog waits in the outbox. Owned by the API thread; Stop ends a
// wait on PostgreSQL at once. Wake, Stop and Status are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "headoffice/head_office_link.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"

namespace zc {

class LedgerRouter;

// The link while shipping is configured and switched on; nothing otherwise.
using HeadOfficeLinkFunction = std::function<std::optional<THeadOfficeLink>()>;

class HeadOfficeShipper {
 public:
  struct Options {
    std::chrono::milliseconds poll{250};       // an empty outbox is looked at again after this
    std::chrono::milliseconds heartbeat{10'000};
    std::chrono::milliseconds first_retry{1'000};  // QUORVI_TEST_TICK_MS, when set, replaces it
    std::chrono::milliseconds max_retry{30'000};
    std::chrono::milliseconds pg_timeout{15'000};  // one wait on PostgreSQL
    int32_t batch = 1000;
  };

  // ledger must outlive this object.
  HeadOfficeShipper(LedgerRouter& ledger, HeadOfficeLinkFunction link, Options options);
  ~HeadOfficeShipper();  // Stop, then Join
  HeadOfficeShipper(const HeadOfficeShipper&) = delete;
  HeadOfficeShipper& operator=(const HeadOfficeShipper&) = delete;

  void Start();
  // The settings changed or a posting was made: look now.
  void Wake() { worker_.Wake(); }
  void Stop() { worker_.Stop(); }
  void Join() { worker_.Join(); }
  // How shipping stands, the outbox read under the ledger lock.
  THeadOfficeStatus Status();

 private:
  class Session;
  void Run(WorkerThread& self);
  // One pass: ships what waits (or a heartbeat when due). Returns whether more is waiting.
  bool ShipOnce(Session& session, WorkerThread& self);
  void Succeeded(bool shipped_rows);
  void Failed(const std::string& error);

  LedgerRouter& ledger_;
  HeadOfficeLinkFunction link_;
  const Options options_;

  Mutex status_mutex_;
  THeadOfficeStatus status_ GUARDED_BY(status_mutex_);
  WorkerThread worker_;
};

}  // namespace zc
