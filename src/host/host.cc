/*
 * Settles the port and the mode of the program and holds the main thread until it is time to
 * close. RunDesktopHost finds an address that answers through ResolveLocalUrl, then waits for a
 * signal in headless mode or shows a window while a watcher thread polls for signals.
 * LaunchStagedUpdate and RequestedPort are two ends of one handover: the old process puts its port
 * in an environment variable and the new one reads it.
 */
#include "host/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/desktop_host.h"
#include "platform/executable_swap.h"
#include "platform/shutdown_signal.h"
#include "platform/text.h"

namespace zc {

namespace {
constexpr const char* kRestartPortVariable = "QUORVI_RESTART_PORT";
}  // namespace

uint16_t RequestedPort() {
  const char* handed_over = std::getenv(kRestartPortVariable);
  // The added colon lets ParseUrlPort read a bare number: "19005" becomes ":19005". Bad text gives
  // kRequestedPort. The parsing must precede the unsetenv below, which may invalidate the pointer;
  // removing the variable keeps later child processes from inheriting the port.
  const uint16_t port = handed_over ? ParseUrlPort(std::string(":") + handed_over, kRequestedPort)
                                    : kRequestedPort;
  ::unsetenv(kRestartPortVariable);
  return port;
}

int LaunchStagedUpdate(const std::string& staged, char* const argv[], uint16_t port) {
  const std::string exe = RunningExecutable();
  // On success the new program replaces this process, so the lines below run only after a failure,
  // and the 4 returned is the exit code for that case.
  const std::string failure = ReplaceAndExec(
      exe, staged, argv, {std::string(kRestartPortVariable) + "=" + std::to_string(port)});
  std::fprintf(stderr, "ZarvoCoop could not install the update: %s. %s is unchanged.\n",
               failure.c_str(), exe.c_str());
  return 4;
}

std::string LocalUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

uint16_t ParseUrlPort(std::string_view url, uint16_t default_port) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url = url.substr(scheme + 3);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return default_port;
  std::string_view text = url.substr(colon + 1);
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  const std::string trimmed = Trim(text);
  long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole text must be a number: "190x" stops early and gives the default, as does an empty
  // port. A number outside 1 to 65535, such as 70000, is turned down by the next line.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return default_port;
  return (value >= 1 && value <= 65535) ? static_cast<uint16_t>(value) : default_port;
}

bool ProbeLocalPort(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed connection is the whole test; nothing is sent, and the socket is closed either
  // way.
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return accepted;
}

std::string ResolveLocalUrl(const std::string& url, int max_wait_ms) {
  const uint16_t base = ParseUrlPort(url, 19000);
  // Counts only the sleeps, not the time spent probing, so the real wait can be longer. The 6500
  // from RunDesktopHost allows 163 rounds, each trying the base port and the 15 after it; if none
  // answers, the URL comes back unchanged.
  for (int elapsed = 0; elapsed < max_wait_ms; elapsed += 40) {
    for (int i = 0; i < 16; ++i) {
      const auto port = static_cast<uint16_t>((base + i) % 65536);
      if (ProbeLocalPort(port)) return LocalUrl(port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return url;
}

bool IsHeadlessRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Case and outer blanks do not matter, but the whole argument must match, so "--headless=1"
    // does not count.
    const std::string a = LowerAscii(Trim(arg));
    if (a == "--headless" || a == "--headless-server" || a == "--server-only") return true;
  }
  const char* env = std::getenv("QUORVI_HEADLESS");
  return env && UpperAscii(env) == "1";
}

void AnnounceUrl(const std::string& url) {
  std::printf("[QuorviCode] Local engine listening at %s\n", url.c_str());
  // Output to a pipe is held in a buffer, so without the flush a program waiting for this line
  // might not see it.
  std::fflush(stdout);
}

void RunHeadless(const std::string& url) {
  AnnounceUrl(url);
  WaitForShutdownSignal();
}

void RunDesktopHost(const std::string& title, const std::string& url, int width, int height,
                    const std::vector<std::string>& args, std::function<int()> shut_down) {
  const std::string local_url = ResolveLocalUrl(url, 6500);
  if (IsHeadlessRequested(args)) {
    RunHeadless(local_url);
    return;
  }
  // SIGTERM or SIGINT closes the controller window, after which the caller shuts down as on
  // a normal close. The window library's own window cannot be closed from outside: there the
  // watcher shuts down itself and ends the process.
  std::atomic<bool> hosting{true};
  // Starts true because the library window is tried first. It turns false before
  // RunControllerWindow starts; a signal in between is not lost, since quit_requested stays set.
  std::atomic<bool> in_library_window{true};
  std::thread watcher([&] {
    while (hosting) {
      if (WaitForShutdownSignalFor(100) == 0) continue;
      if (!in_library_window) {
        QuitControllerWindow();
        return;
      }
      // The main thread is still inside the library's window, so shut_down runs on this thread and
      // its result becomes the exit code. _Exit skips static destructors, which could pull objects
      // from under the main thread.
      std::_Exit(shut_down());
    }
  });
  AnnounceUrl(local_url);
  const bool shown = TryRunWebViewWindow(title, local_url, width, height);
  in_library_window = false;
  if (!shown) RunControllerWindow(title, local_url);
  // Must precede the join, or the watcher would go on polling and the join would not return. The
  // watcher notices within about 100 ms.
  hosting = false;
  watcher.join();
}

}  // namespace zc
