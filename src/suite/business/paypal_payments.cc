/*
 * Takes a US dollar payment in two requests: one creates a PayPal order and hands back its
 * approval link, the other looks that order up, captures it once approved and reports whether it
 * is paid. Both copy the settings under the suite lock, let it go, and fetch a new access token
 * before they touch the order. The token travels with the base URL it came from, so one request
 * never mixes sandbox and live. Creation refuses with an error when PayPal fails, while
 * verification answers "pending" so that the page can ask again.
 */
#include "suite/business/paypal_payments.h"

#include <optional>

#include "api/json_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "suite/business/payment_values.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/support_routes.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/provider_call.h"

namespace zc {

namespace {

constexpr const char* kPendingReply = R"({"ok":true,"paid":false,"status":"pending"})";
constexpr const char* kNoApprovalLink =
    "PayPal did not return an approval link. Verify your Merchant PayPal credentials.";

// The id and secret arrive trimmed, so blanks alone count as not configured. The mode is kept as
// stored, because GetPayPalToken trims and lower-cases it.
struct PaypalSettings {
  std::string client_id;
  std::string client_secret;
  std::string mode;
  bool Configured() const { return !client_id.empty() && !client_secret.empty(); }
};

// Returns copies, so the lock ends with this function and is not held during the slow calls to
// PayPal.
PaypalSettings ReadPaypalSettings(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  const StoreJson settings = LoadIntegrations(suite);
  return {Trim(IntegrationText(settings, "paypalClientId")),
          Trim(IntegrationText(settings, "paypalClientSecret")), IntegrationText(settings, "paypalMode")};
}

// The single header is the authorization line: Basic for the token request, Bearer for the order
// requests.
HttpResult Call(TQuorviManager& suite, const std::string& method, const std::string& url,
                const std::string& body, const std::string& content_type,
                const std::string& header) {
  ProviderCall call;
  call.method = method;
  call.url = url;
  call.body = body;
  call.content_type = content_type;
  call.headers = {header};
  return PerformCall(suite, call);
}

// Parses without exceptions: text that is not JSON gives a discarded value, for which is_object()
// is false.
nlohmann::json ParsedBody(const HttpResult& result) {
  return nlohmann::json::parse(result.body, nullptr, false);
}

// The order's "status" upper-cased, or `fallback` when the reply is not an object with one.
std::string OrderStatus(const HttpResult& result, const std::string& fallback) {
  if (!result.completed) return fallback;
  const nlohmann::json reply = ParsedBody(result);
  if (!reply.is_object()) return fallback;
  return UpperAscii(TextMember(reply, "status", fallback));
}

// The "href" of the first link whose "rel" is "approve"; empty when there is none.
std::string ApprovalLink(const nlohmann::json& order) {
  const auto links = order.find("links");
  if (links == order.end() || !links->is_array()) return "";
  for (const nlohmann::json& link : *links)
    if (link.is_object() && TextMember(link, "rel") == "approve") return TextMember(link, "href");
  return "";
}

struct Token {
  std::string base_url;
  std::string bearer;  // the header line
};

// Nothing is cached: each create or verify request asks for its own token. On failure the reason
// is left in `error`.
std::optional<Token> TokenFor(TQuorviManager& suite, const PaypalSettings& settings, std::string* error) {
  Token token;
  std::string access_token;
  if (!GetPayPalToken(suite, settings.client_id, settings.client_secret, settings.mode,
                      &token.base_url, &access_token, error))
    return std::nullopt;
  token.bearer = "Authorization: Bearer " + access_token;
  return token;
}

}  // namespace

// Both output texts are cleared first, so a failed call leaves no old token behind, though
// `base_url` is set even then. Only "sandbox" selects the sandbox: " Sandbox " does too, while an
// empty mode or "test" goes to the live API.
bool GetPayPalToken(TQuorviManager& suite, const std::string& client_id,
                    const std::string& client_secret, const std::string& mode,
                    std::string* base_url, std::string* access_token, std::string* error) {
  access_token->clear();
  error->clear();
  *base_url = LowerAscii(Trim(mode)) == "sandbox" ? kPaypalSandboxApi : kPaypalLiveApi;
  const HttpResult result =
      Call(suite, "POST", *base_url + "/v1/oauth2/token", "grant_type=client_credentials",
           "application/x-www-form-urlencoded", BasicAuthorization(client_id, client_secret));
  if (!result.completed) {
    *error = "Could not connect to PayPal OAuth2 server.";
    return false;
  }
  const nlohmann::json reply = ParsedBody(result);
  // The HTTP status is not consulted. Text that is not JSON ends here, while a JSON error object
  // passes and is refused below because it holds no "access_token".
  if (reply.is_discarded()) {
    *error = "Invalid PayPal token response.";
    return false;
  }
  *access_token = reply.is_object() ? TextMember(reply, "access_token") : "";
  if (access_token->empty()) {
    *error = "PayPal rejected Merchant Client ID / Secret.";
    return false;
  }
  return true;
}

ApiReply PaypalCustomerCreate(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  const double amount = NumberMember(body, "amountUsd");
  std::string description = Trim(TextMember(body, "description"));
  if (description.empty()) description = suite.AppName() + " Customer Payment";
  // Checked before the settings are read or PayPal is called, so a bad amount costs no network
  // traffic.
  if (!IsChargeableAmount(amount)) return ErrorReply(422, "Enter a valid USD amount greater than 0.");
  const PaypalSettings settings = ReadPaypalSettings(suite);
  if (!settings.Configured())
    return ErrorReply(422, "Save your Merchant PayPal Client ID and Secret Key above first.");
  std::string error;
  const std::optional<Token> token = TokenFor(suite, settings, &error);
  if (!token) return ErrorReply(502, error);

  // PayPal takes the value as a two-decimal text, so 12.5 is sent as "12.50". The description
  // comes from the request and must go through JsonQuoted, or a quote in it would break the JSON.
  const std::string order =
      R"({"intent":"CAPTURE","purchase_units":[{"description":)" + JsonQuoted(description) +
      R"(,"amount":{"currency_code":"USD","value":)" + JsonQuoted(TwoDecimals(amount)) +
      R"(}}],"application_context":{"shipping_preference":"NO_SHIPPING","user_action":"PAY_NOW"}})";
  const HttpResult result = Call(suite, "POST", token->base_url + "/v2/checkout/orders", order,
                                 "application/json", token->bearer);
  if (!result.completed) return ErrorReply(502, "Could not create PayPal order.");
  // A refusal from PayPal has no order id or approval link, so both stay empty and the check below
  // turns it into a 502.
  const nlohmann::json created = ParsedBody(result);
  const std::string order_id = created.is_object() ? TextMember(created, "id") : "";
  const std::string approve_url = created.is_object() ? ApprovalLink(created) : "";
  // The link goes to the customer's browser: it must pass the same checks as any URL opened.
  if (order_id.empty() || approve_url.empty() || !IsOpenableUrl(approve_url))
    return ErrorReply(502, kNoApprovalLink);
  // Only the workstation's own page may open its browser; a phone shows the link instead.
  if (BoolMember(body, "openBrowser") && IsLoopbackClient(request.client_address)) OpenUrlInBrowser(approve_url);
  // Goes into the reply unquoted, as a JSON number: 12.5 appears as 12.50.
  const std::string usd = TwoDecimals(amount);
  return ApiReply{200, R"({"ok":true,"orderId":)" + JsonQuoted(order_id) + R"(,"approve_url":)" +
                        JsonQuoted(approve_url) + R"(,"amountUsd":)" + usd +
                        R"(,"message":"PayPal checkout opened ($)" + usd +
                        R"( USD). Watching live for confirmation..."})"};
}

ApiReply PaypalCustomerVerify(TQuorviManager& suite, ApiRequest& request) {
  const std::string order_id = Trim(QueryParam(request.query, "orderId"));
  if (order_id.empty()) return ApiReply{422, R"({"ok":false,"paid":false,"error":"Missing orderId."})"};
  const PaypalSettings settings = ReadPaypalSettings(suite);
  if (!settings.Configured())
    return ApiReply{200, R"({"ok":false,"paid":false,"error":"Merchant PayPal credentials not configured."})"};
  std::string error;
  const std::optional<Token> token = TokenFor(suite, settings, &error);
  if (!token) return ApiReply{200, kPendingReply};

  // The id comes from the caller's query, so it is encoded before it joins the path. The capture
  // address is built from the same text.
  const std::string order_url = token->base_url + "/v2/checkout/orders/" + FormEncode(order_id);
  const HttpResult order = Call(suite, "GET", order_url, "", "", token->bearer);
  if (!order.completed) return ApiReply{200, kPendingReply};
  std::string status = OrderStatus(order, "PENDING");
  // Only an approved order is captured; one already "COMPLETED" is reported as it stands. If the
  // capture fails or answers without a status, "APPROVED" is kept, paid stays false and the next
  // verification tries again. A capture answering "COMPLETED" gives paid true and status
  // "completed" in this same reply.
  if (status == "APPROVED")
    status = OrderStatus(Call(suite, "POST", order_url + "/capture", "{}", "application/json", token->bearer),
                         status);
  return ApiReply{200, std::string(R"({"ok":true,"paid":)") + (status == "COMPLETED" ? "true" : "false") +
                        R"(,"status":)" + JsonQuoted(LowerAscii(status)) + R"(,"reference":)" +
                        JsonQuoted(order_id) + "}"};
}

}  // namespace zc
