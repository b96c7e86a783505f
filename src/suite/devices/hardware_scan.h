// The hardware scan: the printers CUPS knows and the GSM modems on USB serial ports, each port
// asked for its model (AT+GMM) and IMEI (AT+CGSN). Only USB serial ports are probed (a scale on a
// plain serial port is never written to), and a port in use, by a send of ours or by another
// program, is not disturbed. Runs on the caller's thread without the suite lock.
#pragma once

#include <chrono>

#include "suite/core/json_store.h"

namespace zc {

class TQuorviManager;

inline constexpr std::chrono::milliseconds kModemProbeWait{500};

// The scan result {"ok", "scannedAt", "printers", "modems"}, also kept as the suite's hardware
// cache. probe_wait bounds each AT command of the probe.
StoreJson ScanHardware(TQuorviManager& suite, std::chrono::milliseconds probe_wait = kModemProbeWait);

}  // namespace zc
