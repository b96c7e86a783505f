// SIGTERM and SIGINT as a clean-shutdown request. BlockShutdownSignals must run in main before
// any thread starts, so that every thread inherits the mask and only WaitForShutdownSignal
// receives them.
#pragma once

namespace zc {

void BlockShutdownSignals();
// Blocks the calling thread until SIGTERM or SIGINT arrives; returns the signal number.
int WaitForShutdownSignal();
// The same, giving up after timeout_ms: 0 when no signal arrived in that time.
int WaitForShutdownSignalFor(int timeout_ms);
// Asks this process to shut down as SIGTERM does (the host's wait receives it); safe from any
// thread, returns at once.
void RequestShutdown();

}  // namespace zc
