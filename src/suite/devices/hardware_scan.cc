/*
 * Collects printers and USB modems into one JSON result and keeps a copy in the suite state.
 * ScanHardware probes the ports one after another; ProbeModem claims a port, puts two questions to
 * it through Ask, and has ModelOf and FirstImei pick the values out of the raw answers. The port
 * mutex is shared with SMS sending, so the two never talk to a modem at once.
 */
#include "suite/devices/hardware_scan.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/devices/at_answer.h"
#include "suite/devices/printers.h"
#include "suite/devices/serial_port.h"

namespace zc {

namespace {

using Clock = SerialPort::Clock;

StoreJson PrinterEntry(const PrinterQueue& queue) {
  return StoreJson{{"name", queue.name},
                   {"port", queue.port},
                   {"isDefault", queue.is_default},
                   {"status", queue.offline ? "Offline" : "Ready"}};
}

StoreJson ModemEntry(const std::string& model, const std::string& port, const std::string& imei,
                     const std::string& status) {
  return StoreJson{{"model", model}, {"port", port}, {"imei", imei}, {"status", status}};
}

// The modem's answer to the command, "" when it gave none within the wait.
std::string Ask(SerialPort& port, std::string_view command, std::chrono::milliseconds wait) {
  // One deadline covers both writing and reading, so a slow write leaves less time for the answer.
  const Clock::time_point deadline = Clock::now() + wait;
  std::string answer;
  if (!port.Write(command, deadline)) return "";
  // The result is not needed: whatever arrived by the deadline is returned, even without a final
  // "OK".
  port.ReadUntil(&answer, HasFinalResult, deadline);
  return answer;
}

// The first run of exactly 15 digits.
std::string FirstImei(std::string_view text) {
  size_t run = 0;
  // Runs one step past the end, so digits that finish the text are also checked.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++run;
      continue;
    }
    // A run of 16 digits is passed over, not cut down. For two line-break characters and then 15
    // digits, the run ends at i = 17 and substr starts at 2.
    if (run == 15) return std::string(text.substr(i - 15, 15));
    run = 0;
  }
  return "";
}

// The model answer without the echoed command, "OK" and line breaks; "" when it is an error.
std::string ModelOf(std::string_view answer) {
  if (answer.find("ERROR") != std::string_view::npos) return "";
  std::string model;
  size_t start = 0;
  // The last piece counts even without a line break; after it, start becomes size + 1 and the loop
  // ends. "AT+GMM\r\r\nABC 100\r\n\r\nOK\r\n" gives "ABC 100".
  while (start <= answer.size()) {
    size_t end = answer.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = answer.size();
    const std::string line = Trim(answer.substr(start, end - start));
    if (!line.empty() && line != "OK" && line != "AT+GMM") model += (model.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return model;
}

// The port's entry, or nothing when another program holds it.
std::optional<StoreJson> ProbeModem(const std::string& path, std::chrono::milliseconds wait) {
  if (IsClaimedByScale(path)) return std::nullopt;  // a weighing scale, not a modem: never written to
  // Tries the lock without waiting, because a send holds it for its whole batch; the port is then
  // listed as "In use". Declared before the port, so the port object is destroyed before the lock
  // is released.
  std::unique_lock<std::mutex> conversation(PortMutex(path), std::try_to_lock);
  if (!conversation.owns_lock()) return ModemEntry("USB GSM Modem", path, "", "In use");
  std::string error;
  bool busy = false;
  std::optional<SerialPort> port = SerialPort::Open(path, &error, &busy);
  if (!port) {
    if (busy) return std::nullopt;
    return ModemEntry("USB GSM Modem", path, "", "Unavailable");
  }
  const std::string model = ModelOf(Ask(*port, "AT+GMM\r\n", wait));
  const std::string imei = FirstImei(Ask(*port, "AT+CGSN\r\n", wait));
  return ModemEntry(model.empty() ? "Serial / USB GSM Modem (" + path + ")" : model, path, imei, "Ready");
}

}  // namespace

StoreJson ScanHardware(TQuorviManager& suite, std::chrono::milliseconds probe_wait) {
  StoreJson printers = StoreJson::array();
  for (const PrinterQueue& queue : ListPrinters()) printers.push_back(PrinterEntry(queue));
  StoreJson modems = StoreJson::array();
  // With the default wait of 500 ms, the two questions can take about a second on a silent port,
  // and these times add up.
  for (const std::string& path : UsbSerialPorts())
    if (std::optional<StoreJson> modem = ProbeModem(path, probe_wait)) modems.push_back(std::move(*modem));
  StoreJson result{{"ok", true}, {"scannedAt", LocalTimestamp()}, {"printers", printers}, {"modems", modems}};
  // Taken only after all probing, so slow ports do not hold up other users of the suite state.
  MutexLock lock(suite.Lock());
  suite.State().hardware_cache = result.dump();
  return result;
}

}  // namespace zc
