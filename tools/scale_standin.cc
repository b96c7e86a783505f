// A weighing indicator stand-in for tests and demos: opens a pseudo-terminal, points the link
// given as its argument at the terminal's device, prints "READY <device>" and then passes its
// standard input to the terminal as the scale's output, byte for byte. At the end of its input
// it closes the terminal (the scale is unplugged) and exits.
//
// usage: scale-standin LINK
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scale-standin LINK\n");
    return 2;
  }
  int master = -1, slave = -1;
  char device[128];
  if (::openpty(&master, &slave, device, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  ::close(slave);  // the reader opens its own; the master keeps the terminal alive
  std::error_code error;
  std::filesystem::remove(argv[1], error);
  std::filesystem::create_symlink(device, argv[1], error);
  if (error) {
    std::fprintf(stderr, "cannot link %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::printf("READY %s\n", device);
  std::fflush(stdout);
  char buffer[512];
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::write(master, buffer + done, static_cast<size_t>(n - done));
      if (written <= 0) return 1;
      done += written;
    }
  }
  ::close(master);
  return 0;
}
