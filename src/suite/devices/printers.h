// The workstation's printers through CUPS: the queues as lpstat lists them, and print jobs
// handed to lp from a private temporary file (removed when lp is done). The programs are run
// without a shell and with a time limit. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zc {

inline constexpr int kPrinterProgramLimitMs = 8000;

struct PrinterQueue {
  std::string name;
  std::string port;  // the device URI without any user name or password, or "USB/Spooler"
  bool is_default = false;
  bool offline = false;  // disabled, or not accepting jobs
};

// Whether a printer name may be handed to lp: no control characters and no leading "-" (it
// would be read as an option), "/" or "#" (no CUPS queue name starts so). "" is the system's
// default printer.
bool IsAcceptablePrinterName(std::string_view name);

// The queues in the output of "lpstat -p -a -d -v" (in the C locale), in the order listed.
std::vector<PrinterQueue> ParseLpstat(std::string_view output);
// The queues of this workstation; none when lpstat fails.
std::vector<PrinterQueue> ListPrinters();

// Hands `bytes` to lp for `printer` ("" for the default printer) as a file in `folder`: text
// with a job title, or raw bytes the printer receives unchanged. REQUIRES:
// IsAcceptablePrinterName(printer).
CapturedRun PrintText(const std::string& folder, const std::string& printer, const std::string& title,
                      std::string_view text);
CapturedRun PrintRaw(const std::string& folder, const std::string& printer, std::string_view bytes);

}  // namespace zc
