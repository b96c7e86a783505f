// Fakes of the desktop programs the server starts (xdg-open, notify-send, lp, lpstat, zenity,
// kdialog): shell scripts in a folder of their own that record each call's arguments, to be
// placed first on the server's PATH (or alone on it: they find their own tools). Used by one test
// at a time.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zc::testing {

class FakePrograms {
 public:
  explicit FakePrograms(const std::vector<std::string>& names);

  // From now on the program prints `output` (standard output) and ends with exit_code.
  void Reply(const std::string& name, const std::string& output, int exit_code = 0);
  // The folder of the fakes followed by the test's own PATH.
  std::string Path() const;
  // Each call of the program so far, as its arguments.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const;
  // The files named by the program's arguments, as they were when it ran (in call order).
  struct FileArgument {
    std::string mode;  // octal permissions, "600"
    std::string bytes;
  };
  std::vector<FileArgument> FileArguments(const std::string& name) const;
  // Waits up to timeout_ms until the program was called at least `count` times; its calls.
  std::vector<std::vector<std::string>> WaitForCalls(const std::string& name, size_t count,
                                                     int timeout_ms = 5000) const;

 private:
  void WriteScript(const std::string& name, const std::string& reply_file, int exit_code);

  TempDir dir_;
};

}  // namespace zc::testing
