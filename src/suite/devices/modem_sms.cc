/*
 * Sends one text to several recipients through a GSM modem, using AT commands on a serial port.
 * SendViaModem checks port, text and numbers before it opens anything, then calls SendOne for each
 * number while holding the port's mutex. SendOne walks through the dialogue with Exchange, which
 * moves on only when the expected answer arrives without an error line. One failed recipient does
 * not stop the rest; the log and the reply are made after the port has been given up.
 */
#include "suite/devices/modem_sms.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "suite/devices/at_answer.h"
#include "suite/messaging/normalise_phone.h"
#include "suite/devices/serial_port.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/sms_log.h"

namespace zc {

namespace {

using Clock = SerialPort::Clock;

constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;

bool HasSentReport(std::string_view answer) { return HasLineStarting(answer, "+CMGS:"); }
// Searched for anywhere in the answer because the prompt has no line end, so the whole-line tests
// would never see it.
bool HasPrompt(std::string_view answer) { return answer.find("> ") != std::string_view::npos; }

// Runs command, then reads until the answer satisfies done. The answer; nothing on an error
// line, a port failure or the deadline.
template <typename Done>
std::optional<std::string> Exchange(SerialPort& port, std::string_view command, Done done,
                                    Clock::time_point deadline) {
  if (!port.Write(command, deadline)) return std::nullopt;
  std::string answer;
  // An error line also ends the reading, so a refusal is noticed at once and not at the deadline;
  // the next line then sorts it out from a real answer.
  const bool answered =
      port.ReadUntil(&answer, [&](std::string_view got) { return done(got) || HasErrorLine(got); }, deadline);
  if (!answered || HasErrorLine(answer)) return std::nullopt;
  return answer;
}

// One SMS in text mode: AT+CMGF=1, AT+CMGS="number", the prompt "> ", the text and Ctrl-Z,
// then "+CMGS: n" (sent) or an error.
bool SendOne(SerialPort& port, const std::string& number, const std::string& text,
             std::chrono::milliseconds limit) {
  // One limit for the whole message: time spent on the first commands is missing from the later
  // ones.
  const Clock::time_point deadline = Clock::now() + limit;
  // Leftovers of an earlier dialogue could otherwise pass for the answer to the first command.
  port.DiscardInput();
  if (!Exchange(port, "AT+CMGF=1\r", HasOkLine, deadline)) return false;
  if (!Exchange(port, "AT+CMGS=\"" + number + "\"\r", HasPrompt, deadline)) {
    // Without the escape, a modem still in text entry would take the next command as message text.
    // It gets its own 100 ms because the shared deadline may already have passed.
    port.Write(std::string(1, kEscape), Clock::now() + std::chrono::milliseconds(100));  // leave text entry
    return false;
  }
  std::optional<std::string> report = Exchange(port, text + kCtrlZ, HasSentReport, deadline);
  if (!report) return false;
  // The "OK" after the report belongs to this message, not to the next one's first command.
  port.ReadUntil(&*report, HasOkLine, std::min(deadline, Clock::now() + std::chrono::milliseconds(300)));
  return true;
}

// Empty pieces are kept, and the result has at least one piece: "a,,b" gives three, an empty text
// gives one.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    pieces.push_back(text.substr(start, comma - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string ModemMessageText(std::string_view message) {
  std::string text;
  for (const char c : message) {
    // Unsigned, because bytes of non-ASCII characters could be negative as plain char and would
    // then be dropped as control characters.
    const auto byte = static_cast<unsigned char>(c);
    // Ctrl-Z in the text would end the message early and Escape would cancel it. Tabs go too; CR
    // and LF stay.
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F) continue;
    text += c;
  }
  return text;
}

GatewayResult SendViaModem(TQuorviManager& suite, const StoreJson& settings, const std::string& port_override,
                           const std::string& recipients, const std::string& message,
                           std::chrono::milliseconds per_recipient) {
  // A blank override counts as none, and the saved port is used.
  const std::string port_path = Trim(Trim(port_override).empty() ? IntegrationText(settings, "modemPort") : port_override);
  if (port_path.empty())
    return Refusal(422, "No modem port is selected. Click Scan Connected Hardware Now and choose the GSM modem.");
  const std::string text = ModemMessageText(message);
  if (Trim(text).empty()) return Refusal(422, "Recipient phone number(s) and SMS message text are required.");
  const std::vector<std::string> pieces = SplitAtCommas(recipients);
  std::vector<std::string> numbers;
  for (const std::string& piece : pieces)
    if (std::string number = NormalisePhone(piece); !number.empty()) numbers.push_back(std::move(number));
  // Counts usable numbers, not pieces, and refuses before the port is touched.
  if (numbers.size() > kMaxModemRecipients)
    return Refusal(422, "Send to at most " + std::to_string(kMaxModemRecipients) +
                            " recipients at a time through the GSM modem.");

  int sent = 0;
  {
    // Waits for its turn, unlike the scan, and is held for all recipients so that no other
    // dialogue mixes in.
    std::lock_guard<std::mutex> conversation(PortMutex(port_path));
    std::string error;
    std::optional<SerialPort> port = SerialPort::Open(port_path, &error);
    if (!port) return Refusal(422, error);
    for (const std::string& number : numbers)
      if (SendOne(*port, number, text, per_recipient)) ++sent;
  }
  // The total includes pieces without digits, which were never dialled: three pieces with one such
  // give "2/3" at best.
  const int total = static_cast<int>(pieces.size());
  // Only a batch with no success is refused, and it is not logged; a partial one answers 200 with
  // its counts.
  if (sent == 0)
    return Refusal(422, "The GSM modem on " + port_path +
                            " did not respond to AT+CMGS. Check the SIM card, its credit and the signal.");
  const std::string counts = std::to_string(sent) + "/" + std::to_string(total);
  AppendSmsLog(suite, "GSM modem (" + port_path + ")", "Sent", counts + " recipient(s) sent", total);
  return {200, StoreJson{{"ok", true},
                         {"channel", "modem"},
                         {"sentCount", sent},
                         {"totalCount", total},
                         {"message", counts + " SMS sent through the GSM modem on " + port_path + "."}}};
}

}  // namespace zc
