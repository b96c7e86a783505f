/*
 * Loads the ledger's totals, applies the caller's configuration and only then starts listening,
 * throwing when no port opens; destruction stops the server before joining its thread.
 */
#include "ledger_server.h"

#include <stdexcept>

namespace zc::bench {

LedgerServer::LedgerServer(const std::string& folder, bool with_suite,
                           const std::function<void(TCoopDB&, TCoopApiThread&)>& configure)
    : db(folder + "data/zarvo_coop.sqlite3"), api(db, folder, 19016, with_suite) {
  db.LoadTotals();
  if (configure) configure(db, api);
  api.Start();
  if (!api.WaitUntilListening()) throw std::runtime_error("no port");
}

LedgerServer::~LedgerServer() {
  api.StopServer();
  api.Join();
}

}  // namespace zc::bench
