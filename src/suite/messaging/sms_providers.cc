/*
 * Turns one SMS into a single HTTP request for the chosen gateway. SendSms looks the provider key
 * up in a table, has the row's required settings checked, lets the row's builder fill a
 * ProviderCall and passes that to SendProviderCall. The builders just assemble URL, headers and
 * body from MessageParts, so they touch no shared state. MSpace stays outside the table and goes
 * straight to SendViaMspace. SendSmsThroughProvider wraps SendSms for callers without settings at
 * hand, and holds the suite lock just while loading them.
 */
#include "suite/messaging/sms_providers.h"

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/mspace.h"

namespace zc {

namespace {

constexpr size_t kMaxAlphanumericSender = 11;

std::string Host(const char* host, const std::string& path) {
  return std::string("https://") + host + path;
}

// A sender id the networks accept: the letters and digits of the display name's first word,
// at most 11 of them ("ZarvoCoop").
std::string AlphanumericSender(std::string_view app_name) {
  std::string sender;
  // Without a space, find gives npos and substr keeps the whole name. Other characters are skipped
  // rather than ending the scan, so "Zarvo-Coop Ltd" gives "ZarvoCoop".
  for (char c : app_name.substr(0, app_name.find(' '))) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum && sender.size() < kMaxAlphanumericSender) sender += c;
  }
  return sender;
}

ProviderCall AfricasTalking(const MessageParts& m) {
  const std::string username = ConfigText(m.config, "username");
  const std::string sender = ConfigText(m.config, "senderId");
  ProviderCall call;
  // The username alone decides between test and live host: "sandbox" in any letter case selects
  // the sandbox.
  call.url = Host(EqualsIgnoreCase(username, "sandbox") ? "api.sandbox.africastalking.com"
                                                        : "api.africastalking.com",
                  "/version1/messaging");
  call.headers = {"apiKey: " + ConfigText(m.config, "apiKey")};
  call.content_type = "application/x-www-form-urlencoded";
  call.body = "username=" + FormEncode(username) + "&to=" + FormEncode(m.recipient) +
              "&message=" + FormEncode(m.message);
  // The sender id is optional here and not among the row's required members, so an empty one
  // leaves the field out instead of sending a blank "from".
  if (!sender.empty()) call.body += "&from=" + FormEncode(sender);
  return call;
}

ProviderCall Twilio(const MessageParts& m) {
  const std::string sid = ConfigText(m.config, "accountSid");
  ProviderCall call;
  // The account id serves twice, as part of the URL path and as the Basic user name; path_segments
  // also passes it on under a label a user can recognise.
  call.url = Host("api.twilio.com", "/2010-04-01/Accounts/" + sid + "/Messages.json");
  call.path_segments = {{"Twilio Account ID", sid}};
  call.headers = {BasicAuthorization(sid, ConfigText(m.config, "authToken"))};
  call.content_type = "application/x-www-form-urlencoded";
  // The encoding matters even for plain phone numbers: in a form body a bare "+" reads as a space,
  // so "+15550100" would lose its international prefix.
  call.body = "To=" + FormEncode(m.recipient) + "&From=" +
              FormEncode(ConfigText(m.config, "fromNumber")) + "&Body=" + FormEncode(m.message);
  return call;
}

ProviderCall Vonage(const MessageParts& m) {
  const std::string sender = ConfigText(m.config, "senderId");
  ProviderCall call;
  call.url = Host("rest.nexmo.com", "/sms/json");
  call.content_type = "application/json";
  // Both credentials travel in the JSON body, so no authorization header is set. With no sender id
  // saved, the application name supplies one, which is why the row does not require senderId.
  call.body = CompactJson(StoreJson{{"api_key", ConfigText(m.config, "apiKey")},
                                    {"api_secret", ConfigText(m.config, "apiSecret")},
                                    {"from", sender.empty() ? AlphanumericSender(m.app_name) : sender},
                                    {"to", DigitsOnly(m.recipient)},
                                    {"text", m.message}});
  return call;
}

ProviderCall ClickSend(const MessageParts& m) {
  ProviderCall call;
  call.url = Host("rest.clicksend.com", "/v3/sms/send");
  call.headers = {BasicAuthorization(ConfigText(m.config, "username"), ConfigText(m.config, "apiKey"))};
  call.content_type = "application/json";
  // The JSON is joined as text, so both inserted values must go through JsonEscape; a quote or
  // line break in the message would otherwise end the string early.
  call.body = R"({"messages":[{"source":"quorvi","body":")" + JsonEscape(m.message) +
              R"(","to":")" + JsonEscape(m.recipient) + R"("}]})";
  return call;
}

// Each row holds the key to match, the label for messages, up to three required settings (nullptr
// fills unused places), the refusal text and the builder. A new provider needs a builder above and
// a row here.
constexpr ProviderForm kSmsProviders[] = {
    {"africastalking", "Africa's Talking", {"username", "apiKey", nullptr},
     "Save your Africa's Talking Username & Secret Key first.", AfricasTalking},
    {"twilio", "Twilio", {"accountSid", "authToken", "fromNumber"},
     "Save your Twilio Account ID, Secret Key & From Number first.", Twilio},
    {"vonage", "Vonage", {"apiKey", "apiSecret", nullptr},
     "Save your Vonage Key & Secret first.", Vonage},
    {"clicksend", "ClickSend", {"username", "apiKey", nullptr},
     "Save your ClickSend Username & Secret Key first.", ClickSend},
};

}  // namespace

SmsSendResult SendSms(TQuorviManager& suite, const StoreJson& settings,
                      const nlohmann::json& overrides, const std::string& provider,
                      const std::string& recipient, const std::string& message, SmsLogging logging) {
  // This comes before the smsProviderConfig check because MSpace does not use that object. The
  // overrides and the logging choice matter on this branch alone.
  if (provider == "mspace") return SendViaMspace(suite, overrides, settings, recipient, message, logging);
  // The contains test must come first, since indexing a const JSON object with an absent key is
  // undefined.
  if (!settings.contains("smsProviderConfig") || !settings["smsProviderConfig"].is_object())
    return Refusal(422, "Save your SMS provider credentials first.");
  const StoreJson& config = settings["smsProviderConfig"];
  const ProviderForm* form = FindProviderForm(kSmsProviders, provider);
  if (!form) return Refusal(422, "Unsupported SMS provider.");
  // Checked before the builder runs, so a refusal returns without a request being put together.
  if (std::optional<GatewayResult> refused = RefuseMissingMembers(*form, config)) return *refused;
  const std::string label(form->label);
  const ProviderCall call = form->build({config, recipient, "", message, suite.AppName()});
  return SendProviderCall(suite, call, "SMS sent via " + label + "!",
                          "Could not send via " + label + " (code %d). Please check your settings.");
}

SmsSendResult SendSmsThroughProvider(TQuorviManager& suite, const std::string& recipient,
                                     const std::string& message) {
  StoreJson settings;
  {
    // The inner scope releases the lock before SendSms, which may wait long for a gateway; the
    // send works on this local copy.
    MutexLock lock(suite.Lock());
    settings = LoadIntegrations(suite);
  }
  const std::string provider = LowerAscii(Trim(IntegrationText(settings, "smsProvider")));
  // A blank setting means MSpace. Trimming and lower-casing above let a stored " Twilio " match
  // the key "twilio".
  return SendSms(suite, settings, nlohmann::json::object(), provider.empty() ? "mspace" : provider,
                 recipient, message, SmsLogging::kOwnRecord);
}

}  // namespace zc
