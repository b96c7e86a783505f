/*
 * Turns JSON request bodies into outbound messages or a support ticket. Each handler trims the
 * members it needs and answers 422 for missing input before it does any further work. The two
 * sending handlers then copy the settings under the suite lock, release it, and hand the copy to
 * the chosen sender, whose status and JSON make up the reply.
 */
#include "suite/messaging/messaging_routes.h"

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/core/suite_identity.h"
#include "suite/core/support_routes.h"
#include "suite/devices/modem_sms.h"
#include "suite/messaging/email_gateway.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/mspace.h"
#include "suite/messaging/sms_providers.h"
#include "suite/messaging/whatsapp_gateway.h"

namespace zc {

namespace {

std::string Trimmed(const nlohmann::json& body, const char* key) { return Trim(TextMember(body, key)); }
std::string Lowered(const nlohmann::json& body, const char* key) { return LowerAscii(Trimmed(body, key)); }

// The lock ends with this function, so the caller works on its own copy while a provider answers.
// Senders such as SendViaMspace take the same lock to write their log, so they must run after this
// returns.
StoreJson SettingsUnderLock(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  return LoadIntegrations(suite);
}

ApiReply ReplyOf(const GatewayResult& result) { return StoreReply(result.status, result.reply); }

}  // namespace

ApiReply PostSmsSend(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  const auto recipient = body.find("recipient");
  // A "recipient" that is text wins even when blank, so a body with "recipient" "" and a filled
  // "recipients" is refused. "recipients" is read only when "recipient" is missing or not text.
  const std::string recipients = Trim(
      TextMember(body, recipient != body.end() && recipient->is_string() ? "recipient" : "recipients"));
  const std::string message = Trimmed(body, "message");
  if (recipients.empty() || message.empty())
    return ErrorReply(422, "Recipient phone number(s) and SMS message text are required.");
  const StoreJson settings = SettingsUnderLock(suite);
  std::string channel = Lowered(body, "channel");
  if (channel.empty()) channel = LowerAscii(Trim(IntegrationText(settings, "defaultSmsChannel")));
  if (channel == "modem") return ReplyOf(SendViaModem(suite, settings, Trimmed(body, "port"), recipients, message));
  // Every channel but "modem" ends here. The whole body serves as the overrides, so credentials in
  // the request can be used without being saved.
  return ReplyOf(SendViaMspace(suite, body, settings, recipients, message));
}

ApiReply PostMessagingSend(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  std::string channel = Lowered(body, "channel");
  if (channel.empty()) channel = "sms";
  const std::string recipient = Trimmed(body, "recipient");
  std::string subject = Trimmed(body, "subject");
  if (subject.empty()) subject = suite.AppName() + " Notification";
  const std::string message = Trimmed(body, "message");
  if (recipient.empty() || message.empty())
    return ErrorReply(422, "Enter recipient and message first.");
  // Tested before the settings are read, so an unknown channel takes no lock.
  if (channel != "sms" && channel != "email" && channel != "whatsapp")
    return ErrorReply(422, "Unknown messaging channel.");

  const StoreJson settings = SettingsUnderLock(suite);
  const std::string provider = Lowered(body, "provider");
  if (channel == "email")
    return ReplyOf(SendEmail(suite, settings, provider, recipient, subject, message));
  if (channel == "whatsapp") return ReplyOf(SendWhatsApp(suite, settings, provider, recipient, message));
  // The request's provider wins, then the setting, then "mspace". For e-mail and WhatsApp above,
  // an empty provider is passed on as it is.
  std::string sms_provider = provider.empty() ? LowerAscii(Trim(IntegrationText(settings, "smsProvider"))) : provider;
  if (sms_provider.empty()) sms_provider = "mspace";
  return ReplyOf(SendSms(suite, settings, body, sms_provider, recipient, message));
}

ApiReply PostProviderRequest(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  std::string channel = Trimmed(body, "channel");
  if (channel.empty()) channel = "SMS";
  const std::string provider = Trimmed(body, "providerName");
  const std::string country = Trimmed(body, "country");
  const std::string contact = Trimmed(body, "contact");
  const std::string notes = Trimmed(body, "notes");
  if (provider.empty())
    return ErrorReply(422, "Enter the provider name you would like us to add.");
  std::string name = Trimmed(body, "businessName");
  if (name.empty()) name = suite.AppName() + " User";
  std::string subject = "[PROVIDER REQUEST] " + channel + ": " + provider;
  if (!country.empty()) subject += " (" + country + ")";
  // The contact is one free text: "0712345678" becomes the phone with the fixed vendor address as
  // e-mail, while text with an "@" fills both members.
  const StoreJson ticket{
      {"name", name},
      {"phone", contact},
      {"email", contact.find('@') != std::string::npos ? contact : kVendorProviderRequestEmail},
      {"subject", subject},
      {"message", "Channel: " + channel + " | Provider: " + provider + " | Region: " + country +
                      " | Contact: " + contact + " | Notes: " + notes}};
  return SubmitSupportTicket(suite, ticket);
}

}  // namespace zc
