// Child processes started without a shell: the argument list is passed as it is, so no text in
// it is ever interpreted. Safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace zc {

// Starts argv[0] (looked up in PATH) with the arguments and returns at once; the child is
// reaped in the background and killed if it is still running after time_limit_ms.
// Returns false when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv, int time_limit_ms);

// Opens the URL in the user's default browser (xdg-open).
bool OpenUrlInBrowser(const std::string& url);

}  // namespace zc
