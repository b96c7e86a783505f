// E-mail through the provider of the "emailProvider" setting: Resend, SendGrid, Brevo, Mailgun
// or Postmark. Safe from any thread; a send blocks its caller.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "suite/core/json_store.h"
#include "suite/messaging/provider_call.h"

namespace zc {

class TQuorviManager;

// Sends the message; `provider` is the body's choice (lower case), or empty for the setting's.
GatewayResult SendEmail(TQuorviManager& suite, const StoreJson& settings,
                        const std::string& provider, const std::string& recipient,
                        const std::string& subject, const std::string& message);

}  // namespace zc
