/*
 * Keeps the integration settings: loads them with their credentials opened, merges a save from the
 * settings page, and seals the credentials again on the way to the store. PostIntegrations runs
 * load, ApplySave and SaveIntegrations under the suite lock, so that two saves cannot overwrite
 * each other's changes. In memory the credentials are plain text; IntegrationsView replaces them
 * with masks, and a mask that comes back in a save means the stored value is kept. Credentials
 * live both at the top level and inside the provider objects, and ForEachCredential reaches both.
 */
#include "suite/messaging/integrations.h"

#include <cctype>
#include <functional>
#include <optional>
#include <utility>

#include "platform/text.h"
#include "suite/core/outbound_http.h"
#include "suite/core/secret_box.h"
#include "suite/core/store_reply.h"

namespace zc {

namespace {

constexpr const char* kProviderObjects[] = {"smsProviderConfig", "emailProviderConfig", "waProviderConfig"};
// These names decide what is sealed, masked and kept inside a provider object. A credential stored
// there under another name would be written and shown as plain text.
constexpr const char* kProviderCredentials[] = {"apiKey", "apiSecret", "authToken", "accessToken"};

// Top-level credentials with the view's two members and the body's clear switch ("" when the
// credential has none of its own).
struct Credential {
  const char* member;
  const char* configured;
  const char* mask;  // nullptr: the view shows no mask
  const char* clear;
};
// IntegrationsView picks these by position, 0 to 3, so a new row belongs at the end and needs its
// own line there.
constexpr Credential kCredentials[] = {
    {"paystackSecretKey", "paystackSecretConfigured", "paystackSecretMask", "clearPaystackSecret"},
    {"paypalClientSecret", "paypalSecretConfigured", "paypalSecretMask", "clearPaypalSecret"},
    {"mspaceApiKey", "mspaceApiKeyConfigured", "mspaceApiKeyMask", "clearMspaceApiKey"},
    {"syncPasskey", "syncPasskeyConfigured", nullptr, "clearSyncPasskey"},
};

// Adds provider choices for readers when the store has none. They are left out of
// InitialIntegrations, so a default is not mistaken for a saved choice.
const StoreJson& ReaderDefaults() {
  static const StoreJson defaults = [] {
    StoreJson d = InitialIntegrations();
    d["smsProvider"] = "mspace";
    d["emailProvider"] = "resend";
    d["waProvider"] = "direct_wa";
    return d;
  }();
  return defaults;
}

// Applies `open_or_seal` to every credential of the settings, the provider objects' included,
// with its name.
void ForEachCredential(StoreJson& settings,
                       const std::function<void(const std::string&, StoreJson&)>& open_or_seal) {
  for (const Credential& c : kCredentials)
    if (settings.contains(c.member) && settings[c.member].is_string()) open_or_seal(c.member, settings[c.member]);
  for (const char* object : kProviderObjects) {
    if (!settings.contains(object) || !settings[object].is_object()) continue;
    // value refers to the member itself, so a callback that assigns to it changes settings in
    // place. The name passed on looks like "smsProviderConfig.apiKey".
    for (auto& [key, value] : settings[object].items())
      if (IsProviderCredential(key) && value.is_string()) open_or_seal(std::string(object) + "." + key, value);
  }
}

std::string TrimmedText(const StoreJson& value, std::string_view fallback) {
  // The fallback replaces a value that is not a string, such as null or a number. An empty string
  // stays empty.
  return Trim(value.is_string() ? value.get<std::string>() : std::string(fallback));
}

// A credential sent back as the page showed it (its mask) or left empty keeps the stored one.
bool KeepsStored(const std::string& sent, const std::string& stored) {
  // For a stored "abcdefghijkl" the page shows "abcde...ijkl"; getting exactly that back keeps the
  // stored value. With nothing stored, just an empty text counts as kept.
  return sent.empty() || (!stored.empty() && sent == MaskSecret(stored));
}

// The provider object of a save: the body's object whole, except that credentials sent back
// empty or masked keep their stored value, and a null credential is removed. Changing UltraMsg's
// address drops its token unless a new one comes with it.
StoreJson MergedProviderObject(const StoreJson& sent, const StoreJson& stored) {
  // Starts empty and takes the members that were sent, so a stored member the body leaves out is
  // dropped, a credential included.
  StoreJson merged = StoreJson::object();
  for (auto& [key, value] : sent.items()) {
    if (!IsProviderCredential(key)) {
      merged[key] = value;
      continue;
    }
    if (value.is_null()) continue;
    // A credential of another type, such as a number, reads as empty and therefore keeps the
    // stored value.
    const std::string text = TrimmedText(value, "");
    const std::string kept = StoreString(stored, key, "");
    // When nothing was sent and nothing is stored, the member is left out altogether.
    if (!KeepsStored(text, kept)) merged[key] = text;
    else if (!kept.empty()) merged[key] = kept;
  }
  const std::string old_url = Trim(StoreString(stored, "instanceUrl", ""));
  const std::string new_url = Trim(StoreString(merged, "instanceUrl", ""));
  // A missing accessToken becomes null, then an empty text, and so counts as not sent.
  const bool token_sent = !KeepsStored(TrimmedText(sent.value("accessToken", StoreJson()), ""),
                                       StoreString(stored, "accessToken", ""));
  // Compares origins, not whole addresses. With no old address stored there is nothing to protect,
  // and the token stays.
  if (!old_url.empty() && UrlOrigin(old_url) != UrlOrigin(new_url) && !token_sent) merged.erase("accessToken");
  return merged;
}

// Applies one member of a save body; members without a rule are ignored.
void ApplyMember(StoreJson& settings, const std::string& key, const StoreJson& value) {
  // The lists from here on do not overlap, so a key meets at most one rule. A member that is
  // missing from all of them, such as lastCloudSyncAt, cannot be changed by a save.
  static const char* const kPlainTexts[] = {"paystackPublicKey", "paypalClientId", "mspaceUsername",
                                            "mspaceSenderId", "defaultPrinter", "modemPort",
                                            "modemModel", "simNetwork", "syncReplayUser"};
  for (const char* member : kPlainTexts)
    if (key == member) settings[key] = TrimmedText(value, "");
  // An empty text keeps the stored credential here, so emptying one takes its clear switch, which
  // ApplySave handles.
  for (const Credential& c : kCredentials) {
    if (key != c.member) continue;
    const std::string text = TrimmedText(value, "");
    if (!KeepsStored(text, StoreString(settings, key, ""))) settings[key] = text;
  }
  // The second value applies when the body's value is not a string; an empty string is stored as
  // empty.
  static const std::pair<const char*, const char*> kUpperTexts[] = {
      {"paystackCurrency", "KES"}, {"mspaceMethod", "POST_JSON"}, {"syncRoomCode", ""}};
  for (const auto& [member, fallback] : kUpperTexts)
    if (key == member) settings[key] = UpperAscii(TrimmedText(value, fallback));
  static const std::pair<const char*, const char*> kLowerTexts[] = {
      {"paypalMode", "live"}, {"smsProvider", "mspace"}, {"emailProvider", "resend"},
      {"waProvider", "direct_wa"}, {"defaultSmsChannel", "mspace"}};
  for (const auto& [member, fallback] : kLowerTexts)
    if (key == member) settings[key] = LowerAscii(TrimmedText(value, fallback));
  // A value that is not an object is ignored and leaves the stored object as it was.
  for (const char* object : kProviderObjects)
    if (key == object && value.is_object()) settings[key] = MergedProviderObject(value, StoreObject(settings, key));
  if (key == "mspaceEndpoint") {
    const std::string url = TrimmedText(value, "");
    // Blank restores the default address, so the member is not left empty by a save.
    settings[key] = url.empty() ? kDefaultMspaceUrl : url;
  }
  if (key == "modemImei") settings[key] = DigitsOnly(TrimmedText(value, ""));
  // A value that is not a boolean turns sync off but, on the next line, notifications on, the same
  // as the initial settings.
  if (key == "cloudSyncEnabled") settings[key] = value.is_boolean() ? value.get<bool>() : false;
  if (key == "notificationsEnabled") settings[key] = value.is_boolean() ? value.get<bool>() : true;
}

bool SwitchOn(const StoreJson& body, const char* name) {
  // Just a JSON true counts; the text "true" or the number 1 does not clear a credential.
  return body.contains(name) && body[name].is_boolean() && body[name].get<bool>();
}

// The save of a body onto the stored settings; an error text when it is refused.
std::string ApplySave(StoreJson& settings, const StoreJson& body) {
  // The old address and the stored key must be read before the loop below overwrites them.
  // key_sent is false for a missing, empty or masked key.
  const std::string old_endpoint = IntegrationText(settings, "mspaceEndpoint");
  const bool key_sent = body.contains("mspaceApiKey") &&
                        !KeepsStored(TrimmedText(body["mspaceApiKey"], ""), IntegrationText(settings, "mspaceApiKey"));
  for (auto& [key, value] : body.items()) ApplyMember(settings, key, value);
  // Comes after the members, so a clear switch wins over a new value for the same credential in
  // one body.
  for (const Credential& c : kCredentials)
    if (SwitchOn(body, c.clear)) settings[c.member] = "";

  const std::string endpoint = IntegrationText(settings, "mspaceEndpoint");
  const std::string ultramsg = Trim(StoreString(StoreObject(settings, "waProviderConfig"), "instanceUrl", ""));
  // The checks look at the merged result, so settings has already changed when this refuses, and
  // the caller must drop it. A blank UltraMsg address is allowed.
  if (!IsOutboundUrlAllowed(endpoint) || (!ultramsg.empty() && !IsOutboundUrlAllowed(ultramsg)))
    return "Provider addresses must start with https://.";
  // Whoever may save may not point the key at a host of their own and have it sent there.
  if (UrlOrigin(endpoint) != UrlOrigin(old_endpoint) && !key_sent) settings["mspaceApiKey"] = "";
  return "";
}

}  // namespace

// The content for a store that has nothing saved yet, and the base of ReaderDefaults. Cloud sync
// starts off and notifications start on.
StoreJson InitialIntegrations() {
  return StoreJson{{"paystackPublicKey", ""}, {"paystackSecretKey", ""}, {"paystackCurrency", "KES"},
                   {"paypalClientId", ""},    {"paypalClientSecret", ""}, {"paypalMode", "live"},
                   {"mspaceEndpoint", kDefaultMspaceUrl}, {"mspaceApiKey", ""}, {"mspaceUsername", ""},
                   {"mspaceSenderId", ""},    {"mspaceMethod", "POST_JSON"}, {"defaultSmsChannel", "mspace"},
                   {"defaultPrinter", ""},    {"modemPort", ""},          {"modemImei", ""},
                   {"modemModel", ""},        {"simNetwork", ""},         {"syncRoomCode", ""},
                   {"syncPasskey", ""},       {"cloudSyncEnabled", false}, {"lastCloudSyncAt", ""},
                   {"notificationsEnabled", true}};
}

bool IsProviderCredential(std::string_view member) {
  for (const char* credential : kProviderCredentials)
    if (member == credential) return true;
  return false;
}

// Returns the settings with plain credentials. One that cannot be opened becomes empty, and its
// name goes to unreadable when the caller passed a list, which IntegrationsView can then report.
StoreJson LoadIntegrations(TQuorviManager& suite, std::vector<std::string>* unreadable) {
  StoreJson settings = ReadStore(suite.StorePath(kIntegrationsStore), InitialIntegrations());
  ForEachCredential(settings, [&](const std::string& name, StoreJson& value) {
    const std::optional<std::string> plain = suite.Secrets().Open(value.get<std::string>());
    if (!plain && unreadable) unreadable->push_back(name);
    value = plain.value_or("");
  });
  return settings;
}

void SaveIntegrations(TQuorviManager& suite, const StoreJson& settings) {
  // Works on a copy, so the caller's settings keep their plain credentials after the save.
  StoreJson sealed = settings;
  ForEachCredential(sealed, [&suite](const std::string&, StoreJson& value) {
    value = suite.Secrets().Seal(Trim(value.get<std::string>()));
  });
  SaveStore(suite.StorePath(kIntegrationsStore), sealed);
}

std::string IntegrationText(const StoreJson& settings, const std::string& member) {
  // The stored text comes first, then the reader's default, then an empty text for a member that
  // has neither.
  return StoreString(settings, member, StoreString(ReaderDefaults(), member, ""));
}

bool IntegrationSwitch(const StoreJson& settings, const std::string& member) {
  return StoreBool(settings, member, StoreBool(ReaderDefaults(), member, false));
}

// KeepsStored compares against this result, so it must stay the same for the same secret. If the
// format changed, a page loaded earlier would send back an old mask that is then saved as a new
// credential.
std::string MaskSecret(std::string_view secret) {
  const std::string trimmed = Trim(secret);
  if (trimmed.empty()) return "";
  // Twelve characters such as "abcdefghijkl" give "abcde...ijkl". Eight or fewer give a fixed row
  // of stars that does not tell the length.
  if (trimmed.size() > 8) return trimmed.substr(0, 5) + "..." + trimmed.substr(trimmed.size() - 4);
  return "********";
}

StoreJson IntegrationsView(const StoreJson& settings, const std::vector<std::string>& unreadable) {
  StoreJson view = StoreJson::object();
  auto text = [&](const char* member) { view[member] = IntegrationText(settings, member); };
  auto credential = [&](const Credential& c) {
    const std::string secret = Trim(IntegrationText(settings, c.member));
    view[c.configured] = !secret.empty();
    // The sync passkey has no mask member, so the view tells just whether one is set.
    if (c.mask) view[c.mask] = MaskSecret(secret);
  };
  auto provider_object = [&](const char* member) {
    // A copy, so masking leaves the credentials in settings untouched. Members that are not
    // credentials are shown as stored.
    StoreJson object = StoreObject(settings, member);
    for (auto& [key, value] : object.items())
      if (IsProviderCredential(key) && value.is_string()) value = MaskSecret(value.get<std::string>());
    view[member] = object;
  };
  text("paystackPublicKey");
  credential(kCredentials[0]);
  text("paystackCurrency");
  text("paypalClientId");
  credential(kCredentials[1]);
  text("paypalMode");
  text("mspaceEndpoint");
  credential(kCredentials[2]);
  for (const char* member : {"mspaceUsername", "mspaceSenderId", "mspaceMethod", "smsProvider"}) text(member);
  provider_object("smsProviderConfig");
  text("emailProvider");
  provider_object("emailProviderConfig");
  text("waProvider");
  provider_object("waProviderConfig");
  for (const char* member : {"defaultSmsChannel", "defaultPrinter", "modemPort", "modemImei", "modemModel",
                             "simNetwork", "syncRoomCode"})
    text(member);
  credential(kCredentials[3]);
  text("syncReplayUser");
  view["cloudSyncEnabled"] = IntegrationSwitch(settings, "cloudSyncEnabled");
  text("lastCloudSyncAt");
  view["notificationsEnabled"] = IntegrationSwitch(settings, "notificationsEnabled");
  // Present just when something could not be opened, so a reader must expect the member to be
  // missing.
  if (!unreadable.empty()) view["unreadableCredentials"] = unreadable;
  return view;
}

ApiReply PostIntegrations(TQuorviManager& suite, ApiRequest& request) {
  // Read in the body's own order: a provider object is stored as the page wrote it.
  StoreJson body = StoreJson::parse(request.body, nullptr, false);
  // With exceptions switched off, a malformed body parses to a discarded value. It is treated as
  // an empty object, so the save goes through with no member changed.
  if (!body.is_object()) body = StoreJson::object();
  // Held from the load to the save, because the whole store is written back and a save in between
  // would be lost.
  MutexLock lock(suite.Lock());
  StoreJson settings = LoadIntegrations(suite);
  // A refusal returns before SaveIntegrations, so the partly changed settings are discarded and
  // the store stays as it was.
  if (const std::string refusal = ApplySave(settings, body); !refusal.empty())
    return StoreReply(422, StoreJson{{"ok", false}, {"error", refusal}});
  SaveIntegrations(suite, settings);
  return StoreReply(200, StoreJson{{"ok", true}, {"message", "Saved Paystack, MSpace Bulk SMS & Hardware preferences."}});
}

}  // namespace zc
