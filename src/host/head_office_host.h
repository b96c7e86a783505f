// The head-office mode of the program (`--head-office POSTGRES_URL`): no ledger of its own, the
// head office's PostgreSQL migrated at start and every centre's books served read-only from it,
// headless or in the window as the ledger is. Used by the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// Serves the head office until the user is done or a shutdown signal arrives; the process's
// exit status. REQUIRES: before any thread starts (it reads and removes the access key from the
// environment).
int RunHeadOffice(const std::string& url, const std::string& ui_dir, uint16_t port,
                  const std::vector<std::string>& args);

}  // namespace zc
