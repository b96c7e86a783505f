// SMS through a GSM modem on a USB serial port, in text mode with AT commands: the "modem"
// channel of the SMS send route. Runs on the caller's thread without the suite lock (the SMS log
// takes it for itself) and holds the port's mutex for the whole request, so two requests never
// interleave their commands on one modem.
#pragma once

#include <chrono>
#include <string>

#include "suite/core/json_store.h"
#include "suite/messaging/provider_call.h"

namespace zc {

class TQuorviManager;

inline constexpr size_t kMaxModemRecipients = 50;
inline constexpr std::chrono::milliseconds kModemRecipientLimit{9000};

// Sends `message` to each number of `recipients` (separated by commas) through the port
// `port_override`, or the "modemPort" setting when that is blank. A recipient counts as sent
// only when the modem prompted for the text and then confirmed it with "+CMGS:", all within
// `per_recipient` of its first command. 200 with the counts when at least one went out (and an
// SMS log entry), else 422 and nothing logged.
GatewayResult SendViaModem(TQuorviManager& suite, const StoreJson& settings, const std::string& port_override,
                           const std::string& recipients, const std::string& message,
                           std::chrono::milliseconds per_recipient = kModemRecipientLimit);

// The message as sent: control characters other than CR and LF removed (a Ctrl-Z would end
// the message early, an Escape cancel it).
std::string ModemMessageText(std::string_view message);

}  // namespace zc
