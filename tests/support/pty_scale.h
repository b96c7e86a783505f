// A weighing indicator stand-in on a pseudo-terminal: the test writes frames on the master side
// and the code under test reads the slave side through `port()`, a link in a fresh folder that
// outlives the terminal so that a replug (a new terminal behind the same link) can be played.
// `port()` is what goes into QUORVI_TEST_SERIAL_PORTS.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace zc::testing {

class PtyScale {
 public:
  PtyScale();  // plugged in
  ~PtyScale();
  PtyScale(const PtyScale&) = delete;
  PtyScale& operator=(const PtyScale&) = delete;

  const std::string& port() const { return link_; }
  // Writes the bytes as they are (frames carry their own line ends).
  void Send(std::string_view bytes);
  // Closes the terminal: the reader sees the line go away.
  void Unplug();
  // A new terminal behind the same link.
  void Plug();

 private:
  TempDir dir_;
  std::string link_;
  int master_ = -1;
};

}  // namespace zc::testing
