// SMS through the provider of the "smsProvider" setting: MSpace, Africa's Talking (live and
// sandbox), Twilio, Vonage or ClickSend. Safe from any thread; calls block their caller and
// never hold the suite lock while a provider answers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "suite/core/json_store.h"
#include "suite/messaging/mspace.h"
#include "suite/messaging/provider_call.h"

namespace zc {

class TQuorviManager;

using SmsSendResult = GatewayResult;

// Sends one SMS through `provider` ("mspace" or one of the four others, lower case) with the
// settings given; `overrides` (a request body) may carry MSpace credentials for this call.
SmsSendResult SendSms(TQuorviManager& suite, const StoreJson& settings,
                      const nlohmann::json& overrides, const std::string& provider,
                      const std::string& recipient, const std::string& message,
                      SmsLogging logging = SmsLogging::kLog);

// SendSms through the provider of the "smsProvider" setting, reading the settings under the
// suite lock (released before the call), for a caller that keeps its own record of each try:
// nothing is written to the SMS log. REQUIRES: the caller does not hold the suite lock.
SmsSendResult SendSmsThroughProvider(TQuorviManager& suite, const std::string& recipient,
                                     const std::string& message);

}  // namespace zc
