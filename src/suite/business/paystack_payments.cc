/*
 * Charges a customer through Paystack and reports on the charge afterwards. The charge route
 * builds one Charge from the request and the settings, gives it a new reference, tries a prompt on
 * the customer's phone and falls back to a hosted checkout link when the prompt is refused,
 * unwanted or has no phone to go to. The same reference goes with either attempt, and the page
 * passes it to the verify route. Settings are copied under the suite lock, which is released
 * before any call to Paystack.
 */
#include "suite/business/paystack_payments.h"

#include <cmath>
#include <ctime>
#include <optional>
#include <string>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/business/payment_reference.h"
#include "suite/business/payment_values.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/normalise_phone.h"
#include "suite/messaging/provider_call.h"

namespace zc {

namespace {

constexpr const char* kMissingKey =
    "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & Bulk "
    "SMS settings first.";
constexpr const char* kEnterAmount = "Enter a payment amount greater than zero.";
constexpr const char* kChargeRejected =
    "Paystack rejected customer charge initiation. Check your Merchant Paystack Secret Key and "
    "currency.";
// Also the answer when Paystack cannot be reached or sends no usable data, so that a passing fault
// does not look like a failed payment.
constexpr const char* kPendingReply = R"({"ok":true,"paid":false,"status":"pending"})";

struct PaystackSettings {
  std::string secret_key;
  std::string currency;
};

// Both values are trimmed, since a stray blank in the key would end up in the header. A currency
// stored as " kes " is used as "KES".
PaystackSettings ReadPaystackSettings(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  const StoreJson settings = LoadIntegrations(suite);
  return {Trim(IntegrationText(settings, "paystackSecretKey")),
          UpperAscii(Trim(IntegrationText(settings, "paystackCurrency")))};
}

// One process-wide issuer: references must differ across every charge this program starts.
PaymentReferences& References() {
  // A function-local static is constructed once, even when two connection threads get here first
  // together.
  static PaymentReferences references;
  return references;
}

// A null `body` means a request without body or content type. The charge route also uses that form
// to have the key's header checked before anything is sent.
ProviderCall PaystackCall(const std::string& method, const std::string& path,
                          const std::string& secret_key, const StoreJson& body) {
  ProviderCall call;
  call.method = method;
  call.url = std::string(kPaystackApi) + path;
  call.headers = {"Authorization: Bearer " + secret_key};
  if (!body.is_null()) {
    call.body = CompactJson(body);
    call.content_type = "application/json";
  }
  return call;
}

// The reply's JSON object; null when the call failed or the reply is not a JSON object.
nlohmann::json ReplyObject(const HttpResult& result) {
  if (!result.completed) return nlohmann::json();
  nlohmann::json value = nlohmann::json::parse(result.body, nullptr, false);
  return value.is_object() ? value : nlohmann::json();
}

// Accepts only the JSON boolean true, not the text "true" or the number 1. ReplyObject's null may
// be passed in: find() on a value that is not an object returns end().
bool StatusTrue(const nlohmann::json& reply) {
  const auto status = reply.find("status");
  return reply.is_object() && status != reply.end() && status->is_boolean() && status->get<bool>();
}

// One payment attempt, filled in by PaystackCustomerCharge. The amount stays in main units and is
// converted only where a request body is built: 12.5 is sent as 1250.
struct Charge {
  std::string reference;
  std::string phone;
  std::string email;
  std::string description;
  std::string currency;
  double amount = 0;
};

// The reply for a prompt Paystack accepted; nothing when it did not (or did not answer JSON).
std::optional<ApiReply> TryMobileMoneyPrompt(TQuorviManager& suite, const Charge& c,
                                             const std::string& secret_key) {
  const StoreJson body = {{"email", c.email},
                          {"amount", MinorUnits(c.amount)},
                          {"currency", c.currency},
                          {"reference", c.reference},
                          {"mobile_money", {{"phone", c.phone}, {"provider", "mpesa"}}},
                          {"metadata", {{"description", c.description}, {"app_slug", suite.AppSlug()}}}};
  // Success here means the prompt was accepted, not that the customer paid; PaystackCustomerVerify
  // tells that.
  if (!StatusTrue(ReplyObject(PerformCall(suite, PaystackCall("POST", "/charge", secret_key, body)))))
    return std::nullopt;
  return ApiReply{200, R"({"ok":true,"reference":)" + JsonQuoted(c.reference) + R"(,"phone":)" +
                        JsonQuoted(c.phone) + R"(,"amount":)" + TwoDecimals(c.amount) +
                        R"(,"message":)" +
                        JsonQuoted("M-Pesa STK prompt sent to customer (" + c.phone +
                               "). Watching for confirmation...") +
                        "}"};
}

// The reply with Paystack's checkout link, or the 502 refusal when there is none.
ApiReply HostedCheckout(TQuorviManager& suite, const Charge& c, const std::string& secret_key) {
  const StoreJson body = {{"email", c.email},
                          {"amount", MinorUnits(c.amount)},
                          {"currency", c.currency},
                          {"reference", c.reference}};
  const nlohmann::json reply =
      ReplyObject(PerformCall(suite, PaystackCall("POST", "/transaction/initialize", secret_key, body)));
  // Points into `reply`, which must outlive it. It stays null unless the status is true, "data" is
  // an object and the link is a text. The contains() tests come first because operator[] on a
  // const object must not be given a missing key.
  const nlohmann::json* url = nullptr;
  if (StatusTrue(reply) && reply.contains("data") && reply["data"].is_object()) {
    const nlohmann::json& data = reply["data"];
    if (data.contains("authorization_url") && data["authorization_url"].is_string())
      url = &data["authorization_url"];
  }
  if (!url) return ErrorReply(502, kChargeRejected);
  return ApiReply{200, R"({"ok":true,"fallback_checkout":true,"reference":)" + JsonQuoted(c.reference) +
                        R"(,"authorization_url":)" + JsonQuoted(url->get<std::string>()) +
                        R"(,"message":"Paystack checkout link ready. Watching live for customer payment confirmation..."})"};
}

}  // namespace

ApiReply PaystackCustomerCharge(TQuorviManager& suite, ApiRequest& request) {
  const PaystackSettings settings = ReadPaystackSettings(suite);
  if (settings.secret_key.empty()) return ErrorReply(422, kMissingKey);
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  Charge charge;
  charge.amount = NumberMember(body, "amount");
  charge.phone = NormalisePhone(TextMember(body, "phone"));
  charge.email = Trim(TextMember(body, "email"));
  // The only test made of the address is for an "@"; without one, the placeholder is sent in its
  // place.
  if (charge.email.find('@') == std::string::npos) charge.email = kPlaceholderCustomerEmail;
  charge.description = Trim(TextMember(body, "description"));
  if (charge.description.empty()) charge.description = suite.AppName() + " Customer Payment";
  charge.currency = settings.currency;
  // Must come before the charge is sent, because MinorUnits requires an amount that has passed
  // this check. It also keeps a refused request from using up a reference.
  if (!IsChargeableAmount(charge.amount)) return ErrorReply(422, kEnterAmount);
  charge.reference = References().Next(std::time(nullptr));

  // The key travels in a header line: one holding a line break is refused before any call.
  if (std::optional<GatewayResult> unsafe =
          RefuseUnsafeCall(PaystackCall("POST", "/charge", settings.secret_key, nullptr)))
    return StoreReply(unsafe->status, unsafe->reply);
  // No phone, or "hostedOnly", goes straight to the hosted page. A prompt Paystack did not accept
  // falls through to it as well, so the customer still has a way to pay.
  if (!BoolMember(body, "hostedOnly") && !charge.phone.empty())
    if (std::optional<ApiReply> prompted = TryMobileMoneyPrompt(suite, charge, settings.secret_key))
      return *prompted;
  return HostedCheckout(suite, charge, settings.secret_key);
}

ApiReply PaystackCustomerVerify(TQuorviManager& suite, ApiRequest& request) {
  const std::string reference = Trim(QueryParam(request.query, "reference"));
  if (reference.empty()) return ApiReply{422, R"({"ok":false,"paid":false,"error":"Missing reference."})"};
  const std::string secret_key = ReadPaystackSettings(suite).secret_key;
  if (secret_key.empty())
    return ApiReply{422, R"({"ok":false,"paid":false,"error":"Merchant Paystack Secret Key not configured."})"};

  // The reference comes from the caller's query and is encoded before it joins the path.
  const nlohmann::json reply = ReplyObject(PerformCall(
      suite, PaystackCall("GET", "/transaction/verify/" + FormEncode(reference), secret_key, nullptr)));
  // A failed call gives a null reply, for which contains() is false, so it also ends here as
  // pending.
  if (!reply.contains("data") || !reply["data"].is_object()) return ApiReply{200, kPendingReply};
  const nlohmann::json& data = reply["data"];
  const std::string status = LowerAscii(TextMember(data, "status", "pending"));
  // Paystack reports minor units: 125050 becomes 1250.50. A value that is not finite is replaced
  // by 0, as JSON has no way to write it.
  double amount = NumberMember(data, "amount") / 100.0;
  if (!std::isfinite(amount)) amount = 0;
  // Only "success" counts as paid. Any other status is passed on in lower case with paid false.
  return ApiReply{200, std::string(R"({"ok":true,"paid":)") + (status == "success" ? "true" : "false") +
                        R"(,"status":)" + JsonQuoted(status) + R"(,"reference":)" + JsonQuoted(reference) +
                        R"(,"amount":)" + TwoDecimals(amount) + R"(,"gateway_response":)" +
                        JsonQuoted(TextMember(data, "gateway_response")) + "}"};
}

}  // namespace zc
