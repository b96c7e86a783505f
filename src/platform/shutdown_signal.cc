/*
 * Blocks SIGTERM and SIGINT so that they stay pending until a wait collects them synchronously; no
 * handler runs.
 */
#include "platform/shutdown_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace zc {

namespace {
sigset_t ShutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void BlockShutdownSignals() {
  sigset_t set = ShutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer closing its socket must not kill the process.
  signal(SIGPIPE, SIG_IGN);
}

int WaitForShutdownSignal() {
  sigset_t set = ShutdownSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

int WaitForShutdownSignalFor(int timeout_ms) {
  sigset_t set = ShutdownSet();
  // 1500 ms becomes 1 s and 500000000 ns.
  const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  const int sig = sigtimedwait(&set, nullptr, &timeout);
  // A timeout and an interrupted wait both give -1, reported as 0.
  return sig > 0 ? sig : 0;
}

void RequestShutdown() { ::kill(::getpid(), SIGTERM); }

}  // namespace zc
