// Customer payments through the merchant's PayPal account: a checkout order in US dollars that
// the customer approves in the browser, captured by the first verification that finds it
// approved. Nothing is stored: the order id travels between the page and these routes. The
// routes run on connection threads and hold the suite lock only while they read the settings.
#pragma once

#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

inline constexpr const char* kPaypalLiveApi = "https://api-m.paypal.com";
inline constexpr const char* kPaypalSandboxApi = "https://api-m.sandbox.paypal.com";

// An OAuth2 access token for the client id and secret from the sandbox ("sandbox", any case,
// blanks ignored) or the live API. True with the API's base URL and the token; false with the
// reason in `error`.
bool GetPayPalToken(TQuorviManager& suite, const std::string& client_id,
                    const std::string& client_secret, const std::string& mode,
                    std::string* base_url, std::string* access_token, std::string* error);

// POST "/api/quorvi/customer-paypal/create": body "amountUsd", "description", "openBrowser".
ApiReply PaypalCustomerCreate(TQuorviManager& suite, ApiRequest& request);
// GET "/api/quorvi/customer-paypal/verify?orderId=...".
ApiReply PaypalCustomerVerify(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
