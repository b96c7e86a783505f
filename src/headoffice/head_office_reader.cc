/*
 * Lends read-only database connections through Lease objects, at most kMaxConnections at a time,
 * reusing idle ones that are still healthy.
 */
#include "headoffice/head_office_reader.h"

namespace zc {

HeadOfficeReader::HeadOfficeReader(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

std::unique_ptr<PgConnection> HeadOfficeReader::Open() {
  auto connection = std::make_unique<PgConnection>(url_, "", timeout_, [this] { return stopped_.load(); });
  // Session-wide, so a pooled connection stays read-only for later leases.
  connection->Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  return connection;
}

HeadOfficeReader::Lease::Lease(HeadOfficeReader& reader) : reader_(reader) {
  {
    MutexLock lock(reader_.mutex_);
    while (reader_.in_use_ >= kMaxConnections) reader_.released_.Wait(reader_.mutex_);
    // Counted before connecting, so the limit holds while Open runs outside the lock.
    ++reader_.in_use_;
    if (!reader_.idle_.empty()) {
      connection_ = std::move(reader_.idle_.back());
      reader_.idle_.pop_back();
    }
  }
  if (connection_ && connection_->Healthy()) return;
  try {
    connection_ = reader_.Open();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the place is given back here.
    MutexLock lock(reader_.mutex_);
    --reader_.in_use_;
    reader_.released_.NotifyAll();
    throw;
  }
}

HeadOfficeReader::Lease::~Lease() {
  MutexLock lock(reader_.mutex_);
  --reader_.in_use_;
  // A connection not kept is closed with the lease, after the lock is released.
  if (keep_ && connection_->Healthy()) reader_.idle_.push_back(std::move(connection_));
  reader_.released_.NotifyAll();
}

}  // namespace zc
