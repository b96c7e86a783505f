/*
 * Sends one WhatsApp text through a configured gateway, or tells the page to open WhatsApp itself.
 * SendWhatsApp settles the provider first, from its argument, then the settings, then the direct
 * fallback. For a gateway it finds the table row, has the required settings checked, and passes
 * the ProviderCall from the row's builder to SendProviderCall. The builders differ mainly in how
 * they write the recipient and where they put the credentials.
 */
#include "suite/messaging/whatsapp_gateway.h"

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"

namespace zc {

namespace {

// Twilio uses the same Messages endpoint for SMS and WhatsApp; this prefix on both numbers is what
// selects WhatsApp.
constexpr const char* kWhatsAppPrefix = "whatsapp:";

ProviderCall MetaCloud(const MessageParts& m) {
  const std::string number_id = ConfigText(m.config, "phoneNumberId");
  ProviderCall call;
  call.url = "https://graph.facebook.com/v21.0/" + number_id + "/messages";
  call.path_segments = {{"Meta WhatsApp Phone Number ID", number_id}};
  call.headers = {"Authorization: Bearer " + ConfigText(m.config, "accessToken")};
  call.content_type = "application/json";
  // The recipient is reduced to digits and so needs no escaping, while the message is free text
  // inside hand-joined JSON and does.
  call.body = R"({"messaging_product":"whatsapp","to":")" + DigitsOnly(m.recipient) +
              R"(","type":"text","text":{"body":")" + JsonEscape(m.message) + R"("}})";
  return call;
}

ProviderCall TwilioWhatsApp(const MessageParts& m) {
  const std::string sid = ConfigText(m.config, "accountSid");
  const std::string from = ConfigText(m.config, "fromNumber");
  // A recipient that already has the prefix is kept unchanged. Any other is rebuilt from its
  // digits, so "+1 555-0100" becomes "whatsapp:+15550100".
  const std::string to = StartsWith(m.recipient, kWhatsAppPrefix)
                             ? m.recipient
                             : std::string(kWhatsAppPrefix) + "+" + DigitsOnly(m.recipient);
  ProviderCall call;
  call.url = "https://api.twilio.com/2010-04-01/Accounts/" + sid + "/Messages.json";
  call.path_segments = {{"Twilio Account ID", sid}};
  call.headers = {BasicAuthorization(sid, ConfigText(m.config, "authToken"))};
  call.content_type = "application/x-www-form-urlencoded";
  // The sender gets just the missing prefix and is not rebuilt like the recipient, so the saved
  // number has to include its own "+".
  call.body = "To=" + FormEncode(to) + "&From=" +
              FormEncode(StartsWith(from, kWhatsAppPrefix) ? from : kWhatsAppPrefix + from) +
              "&Body=" + FormEncode(m.message);
  return call;
}

ProviderCall UltraMsg(const MessageParts& m) {
  const std::string token = ConfigText(m.config, "accessToken");
  ProviderCall call;
  // The whole address comes from the settings, unlike the other builders with their fixed hosts;
  // nothing is appended, so the saved link must already point at the sending endpoint.
  call.url = ConfigText(m.config, "instanceUrl");
  call.headers = {"Authorization: Bearer " + token};
  call.content_type = "application/json";
  // The token is repeated in the body besides the header, and is escaped there like the other
  // values.
  call.body = R"({"token":")" + JsonEscape(token) + R"(","to":")" + JsonEscape(m.recipient) +
              R"(","body":")" + JsonEscape(m.message) + R"("})";
  return call;
}

// The keys are the values "waProvider" may hold, apart from "direct_wa", which has no row because
// it makes no call.
constexpr ProviderForm kWhatsAppProviders[] = {
    {"meta_cloud", "Meta WhatsApp Cloud API", {"phoneNumberId", "accessToken", nullptr},
     "Save your Meta WhatsApp Phone Number ID & Access Key first.", MetaCloud},
    {"twilio_wa", "Twilio WhatsApp", {"accountSid", "authToken", "fromNumber"},
     "Save Twilio WhatsApp credentials first.", TwilioWhatsApp},
    {"ultramsg", "UltraMsg", {"instanceUrl", "accessToken", nullptr},
     "Save your WhatsApp Service Link & Access Key first.", UltraMsg},
};

}  // namespace

GatewayResult SendWhatsApp(TQuorviManager& suite, const StoreJson& settings,
                           const std::string& provider, const std::string& recipient,
                           const std::string& message) {
  // Only the stored setting is trimmed and lower-cased; an argument is compared as given, so
  // "Ultramsg" from a caller would be refused as unsupported.
  std::string chosen = provider.empty() ? LowerAscii(Trim(IntegrationText(settings, "waProvider"))) : provider;
  if (chosen.empty()) chosen = "direct_wa";
  // Answered before any settings are checked, so it works with nothing saved. Nothing is sent:
  // directWa tells the page to do it.
  if (chosen == "direct_wa")
    return {200, StoreJson{{"ok", true}, {"directWa", true}, {"message", "Opening WhatsApp directly."}}};
  if (!settings.contains("waProviderConfig") || !settings["waProviderConfig"].is_object())
    return Refusal(422, "Save your WhatsApp Business settings first.");
  const StoreJson& config = settings["waProviderConfig"];
  const ProviderForm* form = FindProviderForm(kWhatsAppProviders, chosen);
  if (!form) return Refusal(422, "Unsupported WhatsApp provider.");
  // Must precede the build call below, so that incomplete settings end in the row's own message
  // and not in a request.
  if (std::optional<GatewayResult> refused = RefuseMissingMembers(*form, config)) return *refused;
  return SendProviderCall(suite, form->build({config, recipient, "", message, suite.AppName()}),
                          "WhatsApp message sent!",
                          "Could not send WhatsApp message (code %d). Please check your settings.");
}

}  // namespace zc
