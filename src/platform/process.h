// Child processes started without a shell: the argument list is passed as it is, so no text in
// it is ever interpreted. Every child starts in a process group of its own with the default
// signal mask, standard input from /dev/null and no descriptor of ours above 2, so it holds no
// socket or database file of the server. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zc {

struct CapturedRun {
  bool ok = false;     // the program ran to its end with exit code 0
  std::string output;  // standard output and error together, trimmed
};

// Runs argv[0] (looked up in PATH) with the arguments and waits for it. Beyond time_limit_ms
// (0 or less: no limit) its whole process group is killed and the result is false with what it
// printed so far. Output beyond max_output bytes is read and dropped.
CapturedRun RunCaptured(const std::vector<std::string>& argv, int time_limit_ms,
                        size_t max_output = 1 << 20);

// Starts argv[0] (looked up in PATH) with the arguments in a new session and returns at once,
// without waiting for it: the program (a browser, a desktop notification) belongs to the user
// from then on and is never killed by us. False when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv);

// Opens the URL in the user's default browser (xdg-open).
bool OpenUrlInBrowser(const std::string& url);

}  // namespace zc
