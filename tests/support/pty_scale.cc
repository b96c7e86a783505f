#include "support/pty_scale.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace zc::testing {

PtyScale::PtyScale() : link_(dir_.path() + "scale") { Plug(); }

PtyScale::~PtyScale() { Unplug(); }

void PtyScale::Plug() {
  Unplug();
  int slave = -1;
  char name[128];
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // The slave stays openable after this end is closed: the master keeps the terminal alive.
  ::close(slave);
  // A server started by the test must not inherit the master, or an unplug would not be one.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  std::filesystem::remove(link_);
  std::filesystem::create_symlink(name, link_);
}

void PtyScale::Unplug() {
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
}

void PtyScale::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error("write to the pseudo-terminal failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace zc::testing
