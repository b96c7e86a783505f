// quorvi_customers.json: an array of customers, most recently saved first, each an object of
//   "id"         given by the page, or "CUST-yyyymmddhhnnsszzz" (unique in the list)
//   "name"       required, trimmed
//   "phone", "email"          trimmed
//   "kraPin"     the customer's tax PIN, trimmed and upper-cased
//   "address"    trimmed
//   "nfcTag"     the customer's NFC card, trimmed and upper-cased
//   "notes"      trimmed
//   "updatedAt"  local time of the save, "yyyy-mm-dd hh:nn:ss"
// in this order. Two customers are the same record when their ids are equal, or when their
// names are equal ignoring ASCII case and their phones are equal.
#include "suite/business/customers.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "api/json_text.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "suite/core/store_reply.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

namespace {

constexpr const char* kEnterName = "Enter customer name.";
constexpr const char* kCustomerSaved = "Customer saved for instant recall!";

std::string TrimmedMember(const nlohmann::json& body, const char* key) {
  return Trim(TextMember(body, key));
}

const StoreJson& ReadCustomers(TQuorviManager& suite) REQUIRES(suite.Lock()) {
  return suite.State().customers.Read(suite.StorePath(kCustomersStore), StoreJson::array());
}

StoreJson TakeCustomers(TQuorviManager& suite) REQUIRES(suite.Lock()) {
  return suite.State().customers.Take(suite.StorePath(kCustomersStore), StoreJson::array());
}

const StoreJson& SaveCustomers(TQuorviManager& suite, StoreJson customers) REQUIRES(suite.Lock()) {
  return suite.State().customers.Save(suite.StorePath(kCustomersStore), std::move(customers));
}

StoreJson CustomerFromBody(const nlohmann::json& body, const std::string& id, const std::string& name) {
  return StoreJson{{"id", id},
                   {"name", name},
                   {"phone", TrimmedMember(body, "phone")},
                   {"email", TrimmedMember(body, "email")},
                   {"kraPin", UpperAscii(TrimmedMember(body, "kraPin"))},
                   {"address", TrimmedMember(body, "address")},
                   {"nfcTag", UpperAscii(TrimmedMember(body, "nfcTag"))},
                   {"notes", TrimmedMember(body, "notes")},
                   {"updatedAt", LocalTimestamp()}};
}

// The text member `key` of `obj`, without a copy; empty when it is missing or not text.
std::string_view TextOf(const StoreJson& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                            : std::string_view();
}

// `saved` always has an id, so an element without one matches by name and phone only.
bool IsSameRecord(const StoreJson& saved, const StoreJson& other) {
  if (TextOf(saved, "id") == TextOf(other, "id")) return true;
  return EqualsIgnoreCase(TextOf(saved, "name"), TextOf(other, "name")) &&
         TextOf(saved, "phone") == TextOf(other, "phone");
}

// {"ok":true,"customer":...,"customers":[...],"message":...} after a save, {"ok":true,
// "customers":[...]} otherwise. Written piece by piece so that the list is not copied.
ApiReply ListReply(const StoreJson& customers, const StoreJson* saved) {
  constexpr auto kReplace = StoreJson::error_handler_t::replace;
  ApiReply reply;
  reply.body = R"({"ok":true,)";
  if (saved) reply.body += R"("customer":)" + saved->dump(-1, ' ', false, kReplace) + ",";
  reply.body += R"("customers":)" + customers.dump(-1, ' ', false, kReplace);
  if (saved) reply.body += R"(,"message":")" + std::string(kCustomerSaved) + "\"";
  reply.body += "}";
  return reply;
}

ApiReply SaveCustomer(TQuorviManager& suite, const nlohmann::json& body) {
  const std::string name = TrimmedMember(body, "name");
  if (name.empty()) return StoreReply(422, StoreJson{{"ok", false}, {"error", kEnterName}});
  MutexLock lock(suite.Lock());
  StoreJson old = TakeCustomers(suite);
  std::string id = TrimmedMember(body, "id");
  if (id.empty()) id = FreeCustomerId(old, std::chrono::system_clock::now());
  const StoreJson customer = CustomerFromBody(body, id, name);
  StoreJson customers = StoreJson::array();
  customers.push_back(customer);
  for (StoreJson& element : old)
    if (element.is_object() && !IsSameRecord(customer, element)) customers.push_back(std::move(element));
  return ListReply(SaveCustomers(suite, std::move(customers)), &customer);
}

ApiReply DeleteCustomer(TQuorviManager& suite, ApiRequest& request) {
  std::string id = Trim(QueryParam(request.query, "id"));
  if (id.empty()) id = TrimmedMember(request.JsonBodyOrEmpty(), "id");
  MutexLock lock(suite.Lock());
  StoreJson customers = StoreJson::array();
  for (StoreJson& element : TakeCustomers(suite))
    if (element.is_object() && TextOf(element, "id") != id) customers.push_back(std::move(element));
  return ListReply(SaveCustomers(suite, std::move(customers)), nullptr);
}

}  // namespace

std::string CustomerIdAt(std::chrono::system_clock::time_point at) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
  const int millis = static_cast<int>(since_epoch.count() % 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "CUST-%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string FreeCustomerId(const StoreJson& customers, std::chrono::system_clock::time_point now) {
  std::unordered_set<std::string_view> taken;
  for (const StoreJson& element : customers) {
    const std::string_view id = TextOf(element, "id");
    if (StartsWith(id, "CUST-")) taken.insert(id);
  }
  std::string id = CustomerIdAt(now);
  while (taken.count(id)) {
    now += std::chrono::milliseconds(1);
    id = CustomerIdAt(now);
  }
  return id;
}

ApiReply GetCustomers(TQuorviManager& suite, ApiRequest&) {
  MutexLock lock(suite.Lock());
  return ListReply(ReadCustomers(suite), nullptr);
}

ApiReply PostOrDeleteCustomer(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  if (request.method == "DELETE" || EqualsIgnoreCase(TextMember(body, "action"), "delete"))
    return DeleteCustomer(suite, request);
  return SaveCustomer(suite, body);
}

}  // namespace zc
