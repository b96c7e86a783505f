// HeadOfficeReader: the head office server's connections to PostgreSQL for reading, at most a
// few at once, kept open between requests. Each read runs in a read-only transaction of its own
// (one snapshot), on a session that cannot write either. A connection that failed is dropped and
// the next read opens another, so the server carries on once PostgreSQL is back. Safe from any
// thread; Stop ends the reads under way.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/postgres.h"

namespace zc {

class HeadOfficeReader {
 public:
  static constexpr int kMaxConnections = 4;

  // url: a libpq URL or connection string; the password comes from libpq's own sources
  // (PGPASSWORD, the password file).
  explicit HeadOfficeReader(std::string url,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Runs `read` in a REPEATABLE READ, READ ONLY transaction and returns what it returns. Waits
  // while kMaxConnections reads are under way. Raises PgError.
  template <typename Work>
  auto Read(Work&& read) {
    Lease lease(*this);
    PgTransaction transaction(lease.connection());
    lease.connection().Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    auto result = read(lease.connection());
    transaction.Commit();
    lease.Keep();
    return result;
  }

  void Stop() { stopped_ = true; }

 private:
  // One connection for one read: taken from the idle ones or opened, and given back by Keep.
  class Lease {
   public:
    explicit Lease(HeadOfficeReader& reader);
    ~Lease();
    PgConnection& connection() { return *connection_; }
    void Keep() { keep_ = true; }

   private:
    HeadOfficeReader& reader_;
    std::unique_ptr<PgConnection> connection_;
    bool keep_ = false;
  };

  std::unique_ptr<PgConnection> Open();

  const std::string url_;
  const std::chrono::milliseconds timeout_;
  std::atomic<bool> stopped_{false};
  Mutex mutex_;
  CondVar released_;
  int in_use_ GUARDED_BY(mutex_) = 0;
  std::vector<std::unique_ptr<PgConnection>> idle_ GUARDED_BY(mutex_);
};

}  // namespace zc
