// The SMS receipt outbox: a weigh-in posted with the sms_receipts setting on queues one row in
// sms_receipts in its own transaction, so a committed weigh-in always has its receipt and a
// rolled-back one never has. The sender (src/api/receipt_sender.h) reads the due rows, sends
// without the ledger, and records how each try ended.
//
// States: "pending" (waiting for its first or next try), "sent", "failed" (the last allowed try
// failed), "skipped" (the farmer had no phone when the weigh-in was posted) and "cancelled" (the
// weigh-in was reversed before the receipt went). A resend makes a pending, failed or skipped
// receipt pending and due at once.
#include <algorithm>

#include "ledger/coop_db.h"
#include "ledger/sms_receipt_text.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

TSmsReceipt ReadReceipt(const TCoopDB::Query& q) {
  TSmsReceipt r;
  r.weigh_in_id = static_cast<int32_t>(q.Int("weigh_in_id"));
  r.phone = q.Text("phone");
  r.message = q.Text("message");
  r.state = q.Text("state");
  r.tries = static_cast<int32_t>(q.Int("tries"));
  r.next_attempt_ms = q.Int("next_attempt_ms");
  r.last_error = q.Text("last_error");
  r.created_at = q.Text("created_at");
  r.updated_at = q.Text("updated_at");
  return r;
}

}  // namespace

void TCoopDB::QueueSmsReceipt(const TWeighInRecord& w, const TCoopSettings& settings) {
  const std::string phone = Trim(w.phone);
  Prepare(
      "INSERT INTO sms_receipts (weigh_in_id, phone, message, state, tries, next_attempt_ms,"
      " last_error, created_at, updated_at) VALUES (:w, :ph, :m, :st, 0, 0, '', :ca, :ca);")
      .Bind(":w", w.id)
      .Bind(":ph", phone)
      .Bind(":m", SmsReceiptText(w, settings))
      .Bind(":st", phone.empty() ? "skipped" : "pending")
      .Bind(":ca", w.created_at)
      .Exec();
}

void TCoopDB::CancelSmsReceipt(int32_t weigh_in_id) {
  Prepare(
      "UPDATE sms_receipts SET state = 'cancelled', updated_at = :ua"
      " WHERE weigh_in_id = :w AND state = 'pending';")
      .Bind(":ua", LocalTimestamp())
      .Bind(":w", weigh_in_id)
      .Exec();
}

std::optional<TSmsReceipt> TCoopDB::LoadSmsReceipt(int32_t weigh_in_id) {
  Query q = Prepare("SELECT * FROM sms_receipts WHERE weigh_in_id = :w LIMIT 1;");
  if (!q.Bind(":w", weigh_in_id).Next()) return std::nullopt;
  return ReadReceipt(q);
}

std::vector<TSmsReceipt> TCoopDB::DueSmsReceipts(int64_t now_ms, int32_t limit) {
  std::vector<TSmsReceipt> due;
  Query q = Prepare(
      "SELECT * FROM sms_receipts WHERE state = 'pending' AND next_attempt_ms <= :now"
      " ORDER BY next_attempt_ms, weigh_in_id LIMIT :n;");
  for (q.Bind(":now", now_ms).Bind(":n", limit).Next(); !q.Eof(); q.Next())
    due.push_back(ReadReceipt(q));
  return due;
}

void TCoopDB::RecordSmsReceiptOutcomes(const std::vector<TSmsReceiptOutcome>& outcomes,
                                       const TSmsRetryPolicy& policy, int64_t now_ms) {
  if (outcomes.empty()) return;
  const std::string now = LocalTimestamp();
  WriteTransaction txn(*this);
  for (const TSmsReceiptOutcome& o : outcomes) {
    if (o.sent) {
      Prepare(
          "UPDATE sms_receipts SET state = 'sent', tries = tries + 1, last_error = '',"
          " updated_at = :ua WHERE weigh_in_id = :w AND state IN ('pending', 'cancelled');")
          .Bind(":ua", now)
          .Bind(":w", o.weigh_in_id)
          .Exec();
      continue;
    }
    Query current =
        Prepare("SELECT tries FROM sms_receipts WHERE weigh_in_id = :w AND state = 'pending';");
    if (!current.Bind(":w", o.weigh_in_id).Next()) continue;
    const int32_t tries = static_cast<int32_t>(current.Int("tries")) + 1;
    const size_t delay_index = std::min<size_t>(tries, policy.retry_delays_ms.size()) - 1;
    const int64_t delay = policy.retry_delays_ms.empty() ? 0 : policy.retry_delays_ms[delay_index];
    Prepare(
        "UPDATE sms_receipts SET state = :st, tries = :t, next_attempt_ms = :next,"
        " last_error = :er, updated_at = :ua WHERE weigh_in_id = :w;")
        .Bind(":st", tries >= policy.max_tries ? "failed" : "pending")
        .Bind(":t", tries)
        .Bind(":next", now_ms + delay)
        .Bind(":er", Utf8Prefix(Trim(o.error), 120))
        .Bind(":ua", now)
        .Bind(":w", o.weigh_in_id)
        .Exec();
  }
  txn.Commit();
}

bool TCoopDB::ResendSmsReceipt(std::string_view ticket_no, int64_t now_ms, TSmsReceipt& receipt,
                               std::string& error) {
  receipt = TSmsReceipt();
  error.clear();
  WriteTransaction txn(*this);
  TWeighInRecord w;
  if (!LoadWeighIn(ticket_no, w)) {
    error = kWeighInNotFound;
    return false;
  }
  std::optional<TSmsReceipt> r = LoadSmsReceipt(w.id);
  if (!r) {
    error = "Weigh-in ticket " + w.ticket_no + " has no SMS receipt.";
    return false;
  }
  if (r->state == "sent" || r->state == "cancelled") {
    error = "The SMS receipt for " + w.ticket_no +
            (r->state == "sent" ? " was already sent." : " was cancelled: the weigh-in is reversed.");
    return false;
  }
  const std::string phone = Trim(w.phone);
  if (phone.empty()) {
    error = "Farmer " + w.farmer_no + " has no phone number for the SMS receipt.";
    return false;
  }
  Prepare(
      "UPDATE sms_receipts SET state = 'pending', phone = :ph, next_attempt_ms = :now,"
      " updated_at = :ua WHERE weigh_in_id = :w;")
      .Bind(":ph", phone)
      .Bind(":now", now_ms)
      .Bind(":ua", LocalTimestamp())
      .Bind(":w", w.id)
      .Exec();
  receipt = *LoadSmsReceipt(w.id);
  txn.Commit();
  return true;
}

}  // namespace zc
