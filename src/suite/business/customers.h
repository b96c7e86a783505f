// The customers list kept for quick recall at the counter, each optionally linked to an NFC
// card: read, saved and deleted through "/api/quorvi/customers".
#pragma once

#include <chrono>
#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"

namespace zc {

class TQuorviManager;

// "CUST-" + the local time of `at` as "yyyymmddhhnnsszzz" (17 digits).
std::string CustomerIdAt(std::chrono::system_clock::time_point at);
// The id for a customer saved without one at `now`: CustomerIdAt(now), or of the first later
// millisecond whose id no object of `customers` holds, so that two saves never share one.
std::string FreeCustomerId(const StoreJson& customers, std::chrono::system_clock::time_point now);

ApiReply GetCustomers(TQuorviManager& suite, ApiRequest& request);
// Deletes when the method is DELETE or the body's "action" is "delete" (any case); saves
// otherwise.
ApiReply PostOrDeleteCustomer(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
