// The MSpace bulk-SMS sender: its endpoint (QUORVI_MSPACE_URL first), its three request forms
// ("POST_JSON", "POST_XML", "GET") and the reading of its reply. Every attempt that reaches
// the network is written to the SMS log unless the caller keeps its own record. Safe from any thread; takes the suite lock only to
// append to the log, so callers must not hold it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "suite/core/json_store.h"
#include "suite/messaging/provider_call.h"

namespace zc {

class TQuorviManager;

// QUORVI_MSPACE_URL when set and not blank, else the setting "mspaceEndpoint" when not blank,
// else kDefaultMspaceUrl; the first two trimmed and without one trailing "/" or "\".
std::string MspaceUrl(const StoreJson& settings);

// Whether an attempt is written to the SMS log. Senders that keep their own record of each try
// (the delivery receipts) leave the log to the messages people send.
enum class SmsLogging { kLog, kOwnRecord };

// Sends `message` to `recipients` (the text as typed, numbers separated by commas). The
// members "mspaceApiKey", "mspaceUsername", "mspaceSenderId" and "mspaceMethod" of
// `overrides` (a request body) win over the settings when they are text; they are used for
// this call only.
GatewayResult SendViaMspace(TQuorviManager& suite, const nlohmann::json& overrides,
                            const StoreJson& settings, const std::string& recipients,
                            const std::string& message, SmsLogging logging = SmsLogging::kLog);

}  // namespace zc
