// Integration settings: one store, quorvi_integrations.json, holding everything that connects the
// program to outside services and devices (payment and messaging credentials, the providers and
// their free-form settings, the default SMS channel, printer and modem, the team sync code, the
// desktop notifications switch). "syncReplayUser" (plain text, reader default "") names the
// staff user whose permissions apply to actions replayed from the cloud sync while staff
// access is on.
//
// Credentials never leave the server and never rest in the clear: they are sealed in the file
// (see secret_box.h), opened only for the code that calls the provider, and shown to the page as
// a "configured" flag and a mask. That covers the credential members of the three provider
// objects as well as the four top-level ones.
//
// The store is read and written under the suite lock; no caller holds the lock across a call to
// a provider.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

inline constexpr const char* kDefaultMspaceUrl = "https://api.mspace.co.ke/smsapi/v2/sendtext";

// The values a new store starts with (and the settings whenever the file is missing or is not
// a JSON object).
StoreJson InitialIntegrations();

// The stored settings with every credential opened to plain text. A credential that cannot be
// opened (lost key, a file from another machine) reads as "": not configured, never sent; its
// name ("mspaceApiKey", "smsProviderConfig.apiKey", ...) is added to `unreadable` when given.
StoreJson LoadIntegrations(TQuorviManager& suite, std::vector<std::string>* unreadable = nullptr)
    REQUIRES(suite.Lock());
// Replaces the store with `settings` (credentials in plain text), sealing every credential.
void SaveIntegrations(TQuorviManager& suite, const StoreJson& settings) REQUIRES(suite.Lock());

// A member of the settings, or its reader default when missing or of another type.
std::string IntegrationText(const StoreJson& settings, const std::string& member);
bool IntegrationSwitch(const StoreJson& settings, const std::string& member);

// Whether a member of a provider object ("smsProviderConfig", "emailProviderConfig",
// "waProviderConfig") is a credential.
bool IsProviderCredential(std::string_view member);

// Trimmed; "" for empty, first 5 + "..." + last 4 above 8 characters, else "********".
std::string MaskSecret(std::string_view secret);

// The settings as the page sees them: the credentials only as "...Configured" flags and masks,
// the provider objects with their credential members masked, and last, when some could not be
// opened, "unreadableCredentials" naming them so the page can ask for them again.
StoreJson IntegrationsView(const StoreJson& settings, const std::vector<std::string>& unreadable = {});

// POST "/api/quorvi/integrations".
ApiReply PostIntegrations(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
