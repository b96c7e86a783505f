/*
 * Sends one e-mail by turning the message and the saved settings into an HTTP request in the
 * chosen provider's format. SendEmail picks the provider, refuses incomplete settings with 422,
 * then calls the builder found in kEmailProviders and passes its request to SendProviderCall. The
 * builders do no I/O and check nothing themselves, so the checks in SendEmail must come first. A
 * further provider needs a builder, a table row and a mention in the refusal text.
 */
#include "suite/messaging/email_gateway.h"

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"

namespace zc {

namespace {

// The sender as every provider but Postmark reads it; fromName defaults to the display name.
struct Sender {
  std::string email, name;
};

Sender SenderOf(const MessageParts& m) {
  const std::string name = ConfigText(m.config, "fromName");
  // A blank fromName falls back to the application's name, so a recipient does not see an empty
  // sender.
  return {ConfigText(m.config, "fromEmail"), name.empty() ? m.app_name : name};
}

// Every text put between the quotes of the JSON bodies below must pass through here, or a quote or
// line break in a message would break the body.
std::string Escaped(std::string_view text) { return JsonEscape(text); }

// Takes the header as one complete "Name: value" line, because the providers differ in the name as
// well as the value.
ProviderCall JsonCall(std::string url, std::string header, std::string body) {
  ProviderCall call;
  call.url = std::move(url);
  call.headers = {std::move(header)};
  call.content_type = "application/json";
  call.body = std::move(body);
  return call;
}

ProviderCall Resend(const MessageParts& m) {
  const Sender from = SenderOf(m);
  // Name and address share one JSON string in the form "Shop <mail address>", with each part
  // escaped on its own.
  return JsonCall("https://api.resend.com/emails", "Authorization: Bearer " + ConfigText(m.config, "apiKey"),
                  R"({"from":")" + Escaped(from.name) + " <" + Escaped(from.email) + R"(>","to":[")" +
                      Escaped(m.recipient) + R"("],"subject":")" + Escaped(m.subject) + R"(","text":")" +
                      Escaped(m.message) + R"("})");
}

ProviderCall SendGrid(const MessageParts& m) {
  const Sender from = SenderOf(m);
  // The recipient sits inside "personalizations", while the sender's address and name are separate
  // members.
  return JsonCall("https://api.sendgrid.com/v3/mail/send",
                  "Authorization: Bearer " + ConfigText(m.config, "apiKey"),
                  R"({"personalizations":[{"to":[{"email":")" + Escaped(m.recipient) +
                      R"("}]}],"from":{"email":")" + Escaped(from.email) + R"(","name":")" +
                      Escaped(from.name) + R"("},"subject":")" + Escaped(m.subject) +
                      R"(","content":[{"type":"text/plain","value":")" + Escaped(m.message) + R"("}]})");
}

ProviderCall Brevo(const MessageParts& m) {
  const Sender from = SenderOf(m);
  // The key goes in an "api-key" header without the word Bearer.
  return JsonCall("https://api.brevo.com/v3/smtp/email", "api-key: " + ConfigText(m.config, "apiKey"),
                  R"({"sender":{"email":")" + Escaped(from.email) + R"(","name":")" + Escaped(from.name) +
                      R"("},"to":[{"email":")" + Escaped(m.recipient) + R"("}],"subject":")" +
                      Escaped(m.subject) + R"(","textContent":")" + Escaped(m.message) + R"("})");
}

ProviderCall Mailgun(const MessageParts& m) {
  const Sender from = SenderOf(m);
  // The domain becomes part of the URL's path, unlike the other settings, which go into headers or
  // the body.
  const std::string domain = ConfigText(m.config, "domain");
  ProviderCall call;
  call.url = "https://api.mailgun.net/v3/" + domain + "/messages";
  // Names the part of the path that came from the settings, with a label for it.
  call.path_segments = {{"Mailgun domain", domain}};
  // The user name is the fixed word "api"; the key takes the place of the password.
  call.headers = {BasicAuthorization("api", ConfigText(m.config, "apiKey"))};
  call.content_type = "application/x-www-form-urlencoded";
  // This body is a form, not JSON, so each value is form-encoded. Without that, the "&" in a
  // subject "A & B" would start a new field.
  call.body = "from=" + FormEncode(from.name + " <" + from.email + ">") + "&to=" +
              FormEncode(m.recipient) + "&subject=" + FormEncode(m.subject) + "&text=" +
              FormEncode(m.message);
  return call;
}

ProviderCall Postmark(const MessageParts& m) {
  // Sends the bare address as "From", so a saved fromName has no effect with this provider.
  return JsonCall("https://api.postmarkapp.com/email",
                  "X-Postmark-Server-Token: " + ConfigText(m.config, "apiKey"),
                  R"({"From":")" + Escaped(ConfigText(m.config, "fromEmail")) + R"(","To":")" +
                      Escaped(m.recipient) + R"(","Subject":")" + Escaped(m.subject) + R"(","TextBody":")" +
                      Escaped(m.message) + R"("})");
}

// The key and sender are checked for every provider before the provider is looked at.
constexpr ProviderForm kEmailProviders[] = {
    {"resend", "Resend", {}, "", Resend},
    {"sendgrid", "SendGrid", {}, "", SendGrid},
    {"brevo", "Brevo", {}, "", Brevo},
    {"mailgun", "Mailgun", {"domain", nullptr, nullptr}, "Enter your Mailgun domain.", Mailgun},
    {"postmark", "Postmark", {}, "", Postmark},
};

}  // namespace

// The apiKey goes into the request as found in settings, so settings must hold opened credentials,
// as LoadIntegrations returns them.
GatewayResult SendEmail(TQuorviManager& suite, const StoreJson& settings,
                        const std::string& provider, const std::string& recipient,
                        const std::string& subject, const std::string& message) {
  // Just the stored setting is trimmed and lowered; the caller's choice is used as it stands.
  std::string chosen = provider.empty() ? LowerAscii(Trim(IntegrationText(settings, "emailProvider"))) : provider;
  // Covers a stored setting that is blank, for which the reader's default does not step in.
  if (chosen.empty()) chosen = "resend";
  // contains must come first: operator[] on a const JSON object has no defined result for a
  // missing member.
  if (!settings.contains("emailProviderConfig") || !settings["emailProviderConfig"].is_object())
    return Refusal(422, "Save your Email provider settings first.");
  const StoreJson& config = settings["emailProviderConfig"];
  if (ConfigText(config, "apiKey").empty() || ConfigText(config, "fromEmail").empty())
    return Refusal(422, "Save your Email Service Key and From Email first.");
  const ProviderForm* form = FindProviderForm(kEmailProviders, chosen);
  if (!form) return Refusal(422, "Choose Resend, SendGrid, Brevo, Mailgun, or Postmark.");
  // Stops a Mailgun send without a domain before the domain is built into a URL.
  if (std::optional<GatewayResult> refused = RefuseMissingMembers(*form, config)) return *refused;
  // The values are listed in the member order of MessageParts; recipient, subject and message are
  // all strings, so a swap would still compile.
  return SendProviderCall(suite, form->build({config, recipient, subject, message, suite.AppName()}),
                          "Email sent cleanly!",
                          "Could not send email (code %d). Please check your email settings.");
}

}  // namespace zc
