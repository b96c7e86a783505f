// WhatsApp through the provider of the "waProvider" setting: the Meta Cloud API, Twilio or
// UltraMsg; "direct_wa" leaves the sending to the page. Safe from any thread; a send blocks its
// caller.
#pragma once

#include <string>

#include "suite/core/json_store.h"
#include "suite/messaging/provider_call.h"

namespace zc {

class TQuorviManager;

// Sends the message; `provider` is the body's choice (lower case), or empty for the setting's.
GatewayResult SendWhatsApp(TQuorviManager& suite, const StoreJson& settings,
                           const std::string& provider, const std::string& recipient,
                           const std::string& message);

}  // namespace zc
