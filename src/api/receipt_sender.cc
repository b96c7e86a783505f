/*
 * Runs the loop that turns due receipts into sent messages. Each round of Run takes the ledger
 * lock once, to record the last round's outcomes and read the next batch, then sends with the lock
 * released. Outcomes stay in memory until a round records them.
 */
#include "api/receipt_sender.h"

#include <exception>
#include <utility>
#include <vector>

#include "api/ledger_router.h"
#include "ledger/coop_db.h"
#include "platform/local_time.h"

namespace zc {

namespace {

ReceiptSender::Options WithTestTick(ReceiptSender::Options options) {
  options.tick = TestTickOr(options.tick);
  return options;
}

}  // namespace

ReceiptSender::ReceiptSender(LedgerRouter& ledger, ReceiptSendFunction send,
                             std::function<void()> cancel, Options options)
    : ledger_(ledger),
      send_(std::move(send)),
      cancel_(std::move(cancel)),
      options_(WithTestTick(std::move(options))) {}

ReceiptSender::~ReceiptSender() {
  Stop();
  Join();
}

void ReceiptSender::Start() {
  worker_.Start([this](WorkerThread& self) { Run(self); });
}

// The stop flag is set before the cancel, so that a send returning because of it finds
// StopRequested true in Run and is left out of the outcomes.
void ReceiptSender::Stop() {
  worker_.Stop();
  if (cancel_) cancel_();
}

ReceiptSendResult ReceiptSender::SendOne(const TSmsReceipt& receipt) {
  try {
    return send_(receipt.phone, receipt.message);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

// Loops because a wake can end a sleep early; the remaining time is worked out anew each turn.
bool ReceiptSender::Gather(WorkerThread& self) {
  const auto until = std::chrono::steady_clock::now() + options_.gather;
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    if (!self.SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(until - now)))
      return false;
  }
  return true;
}

void ReceiptSender::Run(WorkerThread& self) {
  std::vector<TSmsReceiptOutcome> outcomes;
  const auto record = [&](TCoopDB& db) {
    db.RecordSmsReceiptOutcomes(outcomes, options_.retry, UnixMillis());
    outcomes.clear();
  };
  while (!self.StopRequested()) {
    std::vector<TSmsReceipt> due;
    try {
      due = ledger_.Locked([&](TCoopDB& db) {
        // Recording comes before reading, otherwise the receipts just sent could still be due and
        // go out twice. If recording throws, the outcomes are kept and nothing is read, so nothing
        // is sent that round.
        record(db);
        return db.DueSmsReceipts(UnixMillis(), options_.batch);
      });
    } catch (const std::exception&) {
      // The database failed (busy or full): the tries are recorded at a later round.
    }
    if (due.empty()) {
      if (!self.SleepFor(options_.tick) || !Gather(self)) break;
      continue;
    }
    for (const TSmsReceipt& receipt : due) {
      ReceiptSendResult result = SendOne(receipt);
      if (!result.sent && self.StopRequested()) break;  // cut short by the shutdown
      outcomes.push_back({receipt.weigh_in_id, result.sent, std::move(result.error)});
      if (self.StopRequested()) break;
    }
    // A full batch suggests more are waiting, so the next read follows at once. With a batch of
    // 20, a round of 7 gathers first.
    if (static_cast<int32_t>(due.size()) < options_.batch && !Gather(self)) break;
  }
  try {
    if (!outcomes.empty()) ledger_.Locked(record);
  } catch (const std::exception&) {
    // Unrecorded tries are made again at the next start.
  }
}

}  // namespace zc
