/*
 * Answers the hardware requests by choosing a printer, checking its name and passing text or raw
 * bytes to the print functions. Both print routes go through RefuseBadPrinterName before anything
 * is started, and PrintReply turns the outcome of the run into the answer. An empty printer name
 * stands for the system default throughout.
 */
#include "suite/devices/hardware_routes.h"

#include <optional>
#include <string>

#include "api/json_text.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/core/suite_identity.h"
#include "suite/devices/hardware_scan.h"
#include "suite/devices/printers.h"
#include "suite/messaging/integrations.h"

namespace zc {

namespace {

constexpr const char* kDoubleRule = "========================================";
constexpr const char* kSingleRule = "----------------------------------------";

std::string TestPage(const TQuorviManager& suite, const std::string& title, const std::string& printer) {
  const std::string lines[] = {
      kDoubleRule,
      "  " + UpperAscii(suite.AppName()),
      "  " + title,
      kDoubleRule,
      "Workstation : " + suite.MachineId(),
      "Timestamp   : " + LocalTimestamp(),
      "Printer     : " + (printer.empty() ? std::string("System Default") : printer),
      kSingleRule,
      "Hardware printer communication verified!",
      std::string("Powered by ") + kVendorName,
      kVendorWebsite,
      kDoubleRule,
      "",
  };
  std::string page;
  // CR LF after each line, including the empty last one, which leaves a blank line at the foot of
  // the page.
  for (const std::string& line : lines) page += line + "\r\n";
  return page;
}

// A failed run becomes a 422 carrying the program's own output, or a stock phrase when it printed
// nothing.
ApiReply PrintReply(const CapturedRun& run, const std::string& printer) {
  if (run.ok)
    return StoreReply(200, StoreJson{{"ok", true},
                                     {"message", "Sent print job cleanly to " +
                                                     (printer.empty() ? std::string("System Default Printer") : printer) + "."}});
  return ErrorReply(422, "Printer spooler could not dispatch job (" +
                             (run.output.empty() ? std::string("No active printer queue") : run.output) +
                             "). Check that a printer is connected and online.");
}

std::optional<ApiReply> RefuseBadPrinterName(const std::string& printer) {
  if (IsAcceptablePrinterName(printer)) return std::nullopt;
  return ErrorReply(422, "A printer name cannot contain control characters or start with \"-\", \"/\" or \"#\".");
}

}  // namespace

ApiReply HardwareScan(TQuorviManager& suite, ApiRequest&) { return StoreReply(200, ScanHardware(suite)); }

ApiReply PostHardwarePrint(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  std::string printer;
  // A string in the request wins even when it is empty, which selects the system default. A
  // missing or non-string member falls back to the saved default printer.
  if (const auto member = body.find("printerName"); member != body.end() && member->is_string()) {
    printer = Trim(member->get<std::string>());
  } else {
    // Held for this branch only, so the lock is free again before printing starts.
    MutexLock lock(suite.Lock());
    printer = Trim(IntegrationText(LoadIntegrations(suite), "defaultPrinter"));
  }
  // Placed after both branches, so a name from the settings is checked like one from the request.
  if (std::optional<ApiReply> refusal = RefuseBadPrinterName(printer)) return std::move(*refusal);
  std::string title = Trim(TextMember(body, "title"));
  if (title.empty()) title = suite.AppName() + " \xE2\x80\x94 Hardware Printer Test";
  std::string content = Trim(TextMember(body, "content"));
  // Built last because the page shows the title and printer settled above.
  if (content.empty()) content = TestPage(suite, title, printer);
  return PrintReply(PrintText(suite.BaseDir() + "updates/", printer, title, content + "\r\n"), printer);
}

ApiReply PostCashDrawer(TQuorviManager& suite, ApiRequest& request) {
  // The saved default printer is not consulted here: without a name in the request the pulse goes
  // to the system default.
  const std::string printer = Trim(TextMember(request.JsonBodyOrEmpty(), "printerName"));
  if (std::optional<ApiReply> refusal = RefuseBadPrinterName(printer)) return std::move(*refusal);
  // The length is given explicitly because the sequence contains NUL bytes, at which a plain C
  // string would end; all 6 bytes are sent.
  return PrintReply(PrintRaw(suite.BaseDir() + "updates/", printer,
                             std::string_view(kDrawerKick, sizeof kDrawerKick)),
                    printer);
}

}  // namespace zc
