// The ledger server as benchmarks run it: the ledger file data/zarvo_coop.sqlite3 under a folder
// (a benchmark copies or generates it there first; an empty one is created when missing), its
// running tally computed before the first request as the server's start-up does, listening from
// port 19016. Stopped and joined when destroyed.
#pragma once

#include <functional>
#include <string>

#include "api/api_thread.h"
#include "ledger/coop_db.h"

namespace zc::bench {

struct LedgerServer {
  // folder ends in "/". configure, when given, runs before the server starts (a receipt sender,
  // settings). Raises std::runtime_error when no port could be opened.
  explicit LedgerServer(const std::string& folder, bool with_suite = false,
                        const std::function<void(TCoopDB&, TCoopApiThread&)>& configure = nullptr);
  ~LedgerServer();
  LedgerServer(const LedgerServer&) = delete;
  LedgerServer& operator=(const LedgerServer&) = delete;

  TCoopDB db;
  TCoopApiThread api;
};

}  // namespace zc::bench
