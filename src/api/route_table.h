// The ledger routes, matched in table order by exact method and path. Every handler starts under
// the ledger lock, so it has the database to itself; a handler that has finished with the
// database may release the lock early to render its documents while the next request posts.
#pragma once

#include <httplib.h>

#include <span>
#include <string>

#include "api/api_reply.h"
#include "platform/mutex.h"

namespace zc {

class TCoopDB;

struct RouteContext {
  const httplib::Request& request;
  TCoopDB& db;
  const std::string& app_dir;  // ends in "/"
  MutexLock& ledger_lock;  // held on entry; db must not be used once released

  // Ends the handler's hold on the ledger. (The lock is taken by the request frame, which the
  // compiler's lock analysis cannot follow into the handler.)
  void ReleaseLedger() const NO_THREAD_SAFETY_ANALYSIS { ledger_lock.Unlock(); }
};

struct Route {
  const char* method;
  const char* path;
  ApiReply (*handler)(const RouteContext&);
};

std::span<const Route> LedgerRoutes();

}  // namespace zc
