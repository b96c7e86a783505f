// Fakes of the desktop programs the server starts (xdg-open, notify-send, lp, lpstat, zenity):
// shell scripts in a folder of their own that record each call's arguments, to be placed first
// on the server's PATH. Used by one test at a time.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zc::testing {

class FakePrograms {
 public:
  explicit FakePrograms(const std::vector<std::string>& names);

  // The folder of the fakes followed by the test's own PATH.
  std::string Path() const;
  // Each call of the program so far, as its arguments.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const;
  // Waits up to timeout_ms until the program was called at least `count` times; its calls.
  std::vector<std::vector<std::string>> WaitForCalls(const std::string& name, size_t count,
                                                     int timeout_ms = 5000) const;

 private:
  TempDir dir_;
};

}  // namespace zc::testing
