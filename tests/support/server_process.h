// Runs the real zarvo-coop executable for HTTP-level tests: the executable is copied alone into
// a fresh folder (optionally with the ui/ folder), started headless, and the port it really
// bound is read from its banner line, so another server on 19016 cannot disturb the tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace zc::testing {

struct ServerOptions {
  std::vector<std::string> args = {"--headless"};
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
  std::vector<std::string> unset_env;                     // removed from it
  bool with_ui = false;                                   // copy ui/ beside the executable
  std::vector<std::string> files;                         // copied beside the executable
  // An executable run where it is (an installed one), in place of the copy of the build's.
  std::string executable;
};

class ServerProcess {
 public:
  // Copies the executable into a fresh folder and starts it; Start() must succeed before use.
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();  // kills the process if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the process on the same folder and waits for its banner; false when the process
  // ended or printed nothing within the time limit.
  bool Start();
  // Sends the signal and waits for the exit; returns the exit status, or 128 + the signal
  // number when the process was killed by it.
  int Stop(int signal);
  // Waits for the process to end on its own (up to timeout_ms); the exit status, or nullopt.
  std::optional<int> WaitForExit(int timeout_ms);

  // The options of the next Start on this folder.
  ServerOptions& options() { return options_; }
  const std::string& dir() const { return dir_.path(); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& banner() const { return banner_; }
  std::string StandardError() const;
  httplib::Client Client() const;

 private:
  TempDir dir_;
  ServerOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string banner_;
};

}  // namespace zc::testing
