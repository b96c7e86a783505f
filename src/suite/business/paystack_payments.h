// Customer payments through the merchant's Paystack account: an M-Pesa prompt on the customer's
// phone, with Paystack's hosted checkout as the fallback, and the verification the page polls.
// Nothing is stored: the reference travels between the page and these routes. The routes run on
// connection threads and hold the suite lock only while they read the settings.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

inline constexpr const char* kPaystackApi = "https://api.paystack.co";
// Sent as the customer's e-mail when none (or one without "@") is given.
inline constexpr const char* kPlaceholderCustomerEmail = "customer@example.com";

// POST "/api/quorvi/customer-paystack/charge": body "amount", "phone", "email", "description",
// "hostedOnly".
ApiReply PaystackCustomerCharge(TQuorviManager& suite, ApiRequest& request);
// GET "/api/quorvi/customer-paystack/verify?reference=...".
ApiReply PaystackCustomerVerify(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
