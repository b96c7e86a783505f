/*
 * Runs the shipping loop on one worker thread. Each turn of Run asks link_ for the current
 * settings, makes one pass with ShipOnce and then sleeps, backs off or goes straight on. The
 * Session lives on Run's stack and is touched by that thread alone, so it needs no lock; status_
 * is shared with callers of Status under its mutex.
 */
#include "api/head_office_shipper.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "api/ledger_router.h"
#include "headoffice/head_office_schema.h"
#include "headoffice/head_office_shipment.h"
#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/postgres.h"

namespace zc {

namespace {

using Clock = std::chrono::steady_clock;

HeadOfficeShipper::Options WithTestTick(HeadOfficeShipper::Options options) {
  options.first_retry = TestTickOr(options.first_retry);
  return options;
}

}  // namespace

// The connection to the head office for one link, kept while the link stays the same.
class HeadOfficeShipper::Session {
 public:
  std::optional<THeadOfficeLink> link;
  std::unique_ptr<PgConnection> connection;
  Clock::time_point last_contact{};

  // The link stays, so Run does not take a dropped connection for a change of settings. The zeroed
  // contact time normally makes a heartbeat due on the next pass, even with an empty outbox.
  void Reset() {
    connection.reset();
    last_contact = {};
  }
};

HeadOfficeShipper::HeadOfficeShipper(LedgerRouter& ledger, HeadOfficeLinkFunction link,
                                     Options options)
    : ledger_(ledger), link_(std::move(link)), options_(WithTestTick(std::move(options))) {}

HeadOfficeShipper::~HeadOfficeShipper() {
  Stop();
  Join();
}

void HeadOfficeShipper::Start() {
  worker_.Start([this](WorkerThread& self) { Run(self); });
}

THeadOfficeStatus HeadOfficeShipper::Status() {
  THeadOfficeStatus status;
  {
    // Released before the ledger lock is taken, so the two are never held together; the connection
    // state and the backlog may therefore come from slightly different moments.
    MutexLock lock(status_mutex_);
    status = status_;
  }
  ledger_.Locked([&](TCoopDB& db) {
    status.shipping = db.ShippingOn();
    status.waiting = db.OutboxWaiting();
  });
  return status;
}

void HeadOfficeShipper::Succeeded(bool shipped_rows) {
  MutexLock lock(status_mutex_);
  status_.connected = true;
  status_.last_error.clear();
  // Heartbeats leave this time alone; it moves only when rows went out.
  if (shipped_rows) status_.last_shipped_at = LocalTimestamp();
}

void HeadOfficeShipper::Failed(const std::string& error) {
  MutexLock lock(status_mutex_);
  status_.connected = false;
  status_.last_error = error;
}

bool HeadOfficeShipper::ShipOnce(Session& session, WorkerThread& self) {
  const THeadOfficeLink& link = *session.link;
  // Each new connection migrates the schema before use. If that throws, Run drops the connection,
  // so the next attempt migrates again.
  if (!session.connection) {
    session.connection = std::make_unique<PgConnection>(
        link.url, link.password, options_.pg_timeout, [&self] { return self.StopRequested(); });
    MigrateHeadOffice(*session.connection);
  }
  const TShipment shipment =
      ledger_.Locked([&](TCoopDB& db) { return db.ReadShipment(0, options_.batch); });
  const bool heartbeat_due = Clock::now() - session.last_contact >= options_.heartbeat;
  // A batch can have no rows and still a last_seq; it must go on, or its outbox entries would
  // never be acknowledged.
  if (shipment.rows.empty() && shipment.last_seq == 0 && !heartbeat_due) return false;

  const ShipmentOutcome outcome = ApplyShipment(*session.connection, link.centre_code, shipment);
  session.last_contact = Clock::now();
  // Thrown before the acknowledgement, so the outbox keeps its entries while Run reports the error
  // and retries.
  if (outcome == ShipmentOutcome::kRetiredEpoch) {
    throw std::runtime_error("The head office holds newer books for centre " + link.centre_code +
                             "; is another workstation using this centre code?");
  }
  if (shipment.last_seq > 0) {
    // Refused only when a restore re-queued the books meanwhile: the next read starts over.
    ledger_.Locked([&](TCoopDB& db) { return db.AcknowledgeOutbox(shipment.epoch, shipment.last_seq); });
  }
  Succeeded(!shipment.rows.empty());
  return shipment.waiting_after > 0;
}

void HeadOfficeShipper::Run(WorkerThread& self) {
  Session session;
  std::chrono::milliseconds retry = options_.first_retry;
  while (!self.StopRequested()) {
    std::optional<THeadOfficeLink> link;
    try {
      link = link_();
    } catch (const std::exception&) {
      // Settings unreadable for the moment: treated as off until they read again.
    }
    if (link != session.link) {
      session.Reset();
      session.link = std::move(link);
      // Shipping was switched off: the empty text clears an old error and marks the link as not
      // connected.
      if (!session.link) Failed("");
    }
    if (!session.link) {
      if (!self.SleepFor(options_.heartbeat)) break;
      continue;
    }
    bool more = false;
    try {
      more = ShipOnce(session, self);
      retry = options_.first_retry;
    } catch (const std::exception& e) {
      session.Reset();
      // A stop can surface as an exception from the interrupted wait, and must not be recorded as
      // a failure.
      if (self.StopRequested()) break;
      Failed(RedactedPgUrl(e.what()));
      if (!self.SleepFor(retry)) break;
      // With the default options the pauses run 1, 2, 4, 8, 16 and then 30 seconds, as 32 is
      // capped; a pass that succeeds returns to the first.
      retry = std::min(retry * 2, options_.max_retry);
      continue;
    }
    // A backlog skips the pause, so batches follow one another until the outbox is drained.
    if (!more && !self.SleepFor(options_.poll)) break;
  }
}

}  // namespace zc
