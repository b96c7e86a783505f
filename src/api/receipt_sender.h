// ReceiptSender: the thread that delivers the ledger's SMS receipts. It wakes when a route
// queued a receipt and on every tick, reads the due receipts under the ledger lock, sends each
// through the injected function with no lock held, and records how the tries ended under the
// lock together with its next read. After a wake it gathers the receipts of a short while
// before it reads, so a busy scale costs the ledger a few short rounds a second, not one per
// weigh-in. Owned by the API thread, which stops and joins it before the suite and the ledger
// are released. Wake and Stop are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ledger/ledger_records.h"
#include "platform/worker_thread.h"

namespace zc {

class LedgerRouter;

struct ReceiptSendResult {
  bool sent = false;
  std::string error;  // short, and never a secret
};
// Sends one SMS; may block (a slow provider) until the cancel function given with it is called.
using ReceiptSendFunction =
    std::function<ReceiptSendResult(const std::string& phone, const std::string& text)>;

class ReceiptSender {
 public:
  struct Options {
    std::chrono::milliseconds tick{30'000};  // QUORVI_TEST_TICK_MS, when set, replaces it
    std::chrono::milliseconds gather{200};   // from a wake, or a round short of a batch, to a read
    int32_t batch = 20;                      // receipts read per round
    TSmsRetryPolicy retry;
  };

  // ledger must outlive this object. cancel (may be empty) makes a send under way return.
  ReceiptSender(LedgerRouter& ledger, ReceiptSendFunction send, std::function<void()> cancel,
                Options options);
  ~ReceiptSender();  // Stop, then Join
  ReceiptSender(const ReceiptSender&) = delete;
  ReceiptSender& operator=(const ReceiptSender&) = delete;

  void Start();
  // A receipt was queued: look now rather than at the next tick.
  void Wake() { worker_.Wake(); }
  // Asks the thread to end and cancels the send under way; a send cut short this way is not
  // counted as a try. Safe to call more than once.
  void Stop();
  // Waits for the thread, which records the tries it made before it ends.
  void Join() { worker_.Join(); }

 private:
  void Run(WorkerThread& self);
  // Waits the gather time, wakes or not; false when a stop was asked for.
  bool Gather(WorkerThread& self);
  ReceiptSendResult SendOne(const TSmsReceipt& receipt);

  LedgerRouter& ledger_;
  const ReceiptSendFunction send_;
  const std::function<void()> cancel_;
  const Options options_;
  WorkerThread worker_;
};

}  // namespace zc
