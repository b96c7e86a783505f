// payments-standin: a local stand-in for the merchant payment providers, Paystack and PayPal,
// that keeps their state, for tests and demos. Start it with --tls-name for api.paystack.co,
// api-m.paypal.com and api-m.sandbox.paypal.com (options, ports and the record's format: see
// standin_server.h). Every provider call is recorded exactly as it arrived.
//
// Paystack (a bearer key starting "sk_"; any other key is refused as Paystack refuses it):
//   POST /charge                    a pending transaction; answers that the prompt was sent
//   POST /transaction/initialize    a pending transaction; answers its checkout link
//   GET  /transaction/verify/REF    the transaction ("ongoing" until settled), or status false
// PayPal, per host (an order made on the sandbox host is unknown to the live one):
//   POST /v1/oauth2/token           a new access token for any client id and secret
//   POST /v2/checkout/orders        an order, CREATED, with its approval link (bearer: a token)
//   GET  /v2/checkout/orders/ID     the order
//   POST /v2/checkout/orders/ID/capture   APPROVED becomes COMPLETED and the capture is counted;
//                                   an order in any other state is refused (422)
//
// Control routes (never recorded):
//   GET  /_standin/requests   the record
//   GET  /_standin/orders     {"orders":[{"id","host","status","value","captures"}...]}
//   POST /_standin/reset      forgets the record, the transactions, orders, tokens and modes
//   POST /_standin/settle     {"reference","status","gateway_response"}: a transaction's outcome
//   POST /_standin/approve    {"orderId"}: the customer approved the order
//   POST /_standin/mode       {"refuse":[kind...]} (the provider's refusal), {"garbage":[kind...]}
//                             (a page that is not JSON), {"approve_href":"..."} (the approval
//                             link of new orders), {"stall_ms":N} (hold every provider call N ms
//                             first). Kinds: "charge", "initialize", "verify", "token",
//                             "create", "get", "capture".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "standin_server.h"

namespace {

using standin::Json;
using Request = httplib::Request;
using Response = httplib::Response;

struct Transaction {
  std::string status = "ongoing";
  std::string gateway_response;
  Json amount;  // minor units, as sent
  std::string currency;
};

struct Order {
  std::string host;
  std::string status = "CREATED";
  std::string value;
  int captures = 0;
};

std::string HostOf(const Request& req) {
  const std::string host = req.get_header_value("Host");
  return host.substr(0, host.find(':'));
}

class PaymentsState {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.Clear();
    transactions_.clear();
    orders_.clear();
    tokens_.clear();
    refuse_.clear();
    garbage_.clear();
    approve_href_.clear();
    stall_ms_ = 0;
  }

  void SetMode(const Json& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode.contains("refuse")) refuse_ = mode["refuse"].get<std::set<std::string>>();
    if (mode.contains("garbage")) garbage_ = mode["garbage"].get<std::set<std::string>>();
    if (mode.contains("approve_href")) approve_href_ = mode["approve_href"].get<std::string>();
    if (mode.contains("stall_ms")) stall_ms_ = mode["stall_ms"].get<int>();
  }

  bool Settle(const Json& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = transactions_.find(outcome.at("reference").get<std::string>());
    if (found == transactions_.end()) return false;
    found->second.status = outcome.at("status").get<std::string>();
    found->second.gateway_response = outcome.value("gateway_response", "");
    return true;
  }

  bool Approve(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = orders_.find(id);
    if (found == orders_.end()) return false;
    found->second.status = "APPROVED";
    return true;
  }

  Json Orders() {
    std::lock_guard<std::mutex> lock(mutex_);
    Json list = Json::array();
    for (const auto& [id, o] : orders_)
      list.push_back({{"id", id}, {"host", o.host}, {"status", o.status}, {"value", o.value}, {"captures", o.captures}});
    return {{"orders", list}};
  }

  std::string RecordJson() { return log_.Text(); }
  void WakeStalledCalls() { stall_wake_.notify_all(); }

  // Records the call and answers it as the provider would, or as the mode of its kind says.
  void Serve(const char* kind, const Request& req, Response& res) {
    log_.Record(req);
    std::unique_lock<std::mutex> lock(mutex_);
    stall_wake_.wait_for(lock, std::chrono::milliseconds(stall_ms_), [] { return standin::Stopping(); });
    if (garbage_.count(kind)) {
      res.status = 200;
      res.set_content("<html><body>Service unavailable</body></html>", "text/html");
      return;
    }
    const std::string k = kind;
    if (k == "charge" || k == "initialize" || k == "verify") return Paystack(k, req, res);
    return Paypal(k, req, res);
  }

 private:
  void Paystack(const std::string& kind, const Request& req, Response& res) {
    if (req.get_header_value("Authorization").rfind("Bearer sk_", 0) != 0)
      return standin::ReplyJson(res, 401, {{"status", false}, {"message", "Invalid key"}});
    if (refuse_.count(kind))
      return standin::ReplyJson(res, 400, {{"status", false}, {"message", "Charge attempted"}});
    if (kind == "verify") {
      const std::string reference = req.matches[1];
      const auto found = transactions_.find(reference);
      if (found == transactions_.end())
        return standin::ReplyJson(res, 400, {{"status", false}, {"message", "Transaction reference not found"}});
      const Transaction& t = found->second;
      return standin::ReplyJson(res, 200, {{"status", true}, {"message", "Verification successful"},
                                           {"data", {{"status", t.status}, {"reference", reference},
                                                     {"amount", t.amount}, {"currency", t.currency},
                                                     {"gateway_response", t.gateway_response}}}});
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("reference"))
      return standin::ReplyJson(res, 400, {{"status", false}, {"message", "Invalid request"}});
    const std::string reference = body["reference"].get<std::string>();
    transactions_[reference] = {"ongoing", "", body.value("amount", Json()), body.value("currency", "")};
    if (kind == "charge")
      return standin::ReplyJson(res, 200, {{"status", true}, {"message", "Charge attempted"},
                                           {"data", {{"reference", reference}, {"status", "pay_offline"},
                                                     {"display_text", "Please complete authorization on your phone"}}}});
    standin::ReplyJson(res, 200, {{"status", true}, {"message", "Authorization URL created"},
                                  {"data", {{"authorization_url", "https://checkout.paystack.com/" + reference},
                                            {"access_code", "ac_" + reference},
                                            {"reference", reference}}}});
  }

  void Paypal(const std::string& kind, const Request& req, Response& res) {
    const std::string host = HostOf(req);
    if (refuse_.count(kind)) {
      if (kind == "token")
        return standin::ReplyJson(res, 401, {{"error", "invalid_client"},
                                             {"error_description", "Client Authentication failed"}});
      return standin::ReplyJson(res, 422, {{"name", "UNPROCESSABLE_ENTITY"}});
    }
    if (kind == "token") {
      if (req.get_header_value("Authorization").rfind("Basic ", 0) != 0 ||
          req.body != "grant_type=client_credentials")
        return standin::ReplyJson(res, 401, {{"error", "invalid_client"}});
      const std::string token = "A21AA" + RandomId();
      tokens_.insert(token);
      return standin::ReplyJson(res, 200, {{"scope", "https://uri.paypal.com/services/payments"},
                                           {"access_token", token}, {"token_type", "Bearer"},
                                           {"expires_in", 32400}});
    }
    const std::string bearer = req.get_header_value("Authorization");
    if (bearer.rfind("Bearer ", 0) != 0 || !tokens_.count(bearer.substr(7)))
      return standin::ReplyJson(res, 401, {{"error", "invalid_token"}});
    if (kind == "create") return CreateOrder(host, req, res);
    const auto found = orders_.find(req.matches[1]);
    if (found == orders_.end() || found->second.host != host)
      return standin::ReplyJson(res, 404, {{"name", "RESOURCE_NOT_FOUND"}});
    Order& order = found->second;
    if (kind == "capture") {
      if (order.status != "APPROVED") {
        const char* issue = order.status == "COMPLETED" ? "ORDER_ALREADY_CAPTURED" : "ORDER_NOT_APPROVED";
        return standin::ReplyJson(res, 422, {{"name", "UNPROCESSABLE_ENTITY"},
                                             {"details", {{{"issue", issue}}}}});
      }
      order.status = "COMPLETED";
      ++order.captures;
      return standin::ReplyJson(res, 201, {{"id", found->first}, {"status", order.status}});
    }
    standin::ReplyJson(res, 200, {{"id", found->first}, {"intent", "CAPTURE"}, {"status", order.status}});
  }

  void CreateOrder(const std::string& host, const Request& req, Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    std::string value;
    try {
      value = body.at("purchase_units").at(0).at("amount").at("value").get<std::string>();
    } catch (const Json::exception&) {
      return standin::ReplyJson(res, 400, {{"name", "INVALID_REQUEST"}});
    }
    const std::string id = RandomId();
    orders_[id] = {host, "CREATED", value, 0};
    const std::string web = host.find("sandbox") != std::string::npos ? "https://www.sandbox.paypal.com"
                                                                       : "https://www.paypal.com";
    const std::string approve = approve_href_.empty() ? web + "/checkoutnow?token=" + id : approve_href_;
    const std::string self = "https://" + host + "/v2/checkout/orders/" + id;
    standin::ReplyJson(res, 201, {{"id", id}, {"status", "CREATED"},
                                  {"links", {{{"href", self}, {"rel", "self"}, {"method", "GET"}},
                                             {{"href", approve}, {"rel", "approve"}, {"method", "GET"}},
                                             {{"href", self + "/capture"}, {"rel", "capture"}, {"method", "POST"}}}}});
  }

  std::string RandomId() {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string id;
    for (int i = 0; i < 17; ++i) id += kChars[random_() % 36];
    return id;
  }

  standin::RequestLog log_;
  std::mutex mutex_;
  std::map<std::string, Transaction> transactions_;
  std::map<std::string, Order> orders_;
  std::set<std::string> tokens_;
  std::set<std::string> refuse_;
  std::set<std::string> garbage_;
  std::string approve_href_;
  int stall_ms_ = 0;
  std::condition_variable stall_wake_;
  std::mt19937 random_{std::random_device{}()};
};

void AddRoutes(httplib::Server& server, PaymentsState& state) {
  server.Get("/_standin/requests", [&state](const Request&, Response& res) {
    res.set_content(state.RecordJson(), standin::kJsonType);
  });
  server.Get("/_standin/orders", [&state](const Request&, Response& res) {
    standin::ReplyJson(res, 200, state.Orders());
  });
  server.Post("/_standin/reset", [&state](const Request&, Response& res) {
    state.Reset();
    standin::ReplyJson(res, 200, {{"ok", true}});
  });
  const auto control = [](const std::function<bool(const Json&)>& apply) {
    return [apply](const Request& req, Response& res) {
      try {
        const bool done = apply(Json::parse(req.body));
        standin::ReplyJson(res, done ? 200 : 404, {{"ok", done}});
      } catch (const Json::exception& e) {
        standin::ReplyJson(res, 400, {{"ok", false}, {"error", e.what()}});
      }
    };
  };
  server.Post("/_standin/mode", control([&state](const Json& mode) {
    state.SetMode(mode);
    return true;
  }));
  server.Post("/_standin/settle", control([&state](const Json& outcome) { return state.Settle(outcome); }));
  server.Post("/_standin/approve",
              control([&state](const Json& body) { return state.Approve(body.at("orderId").get<std::string>()); }));

  const auto serve = [&state](const char* kind) {
    return [&state, kind](const Request& req, Response& res) { state.Serve(kind, req, res); };
  };
  server.Post("/charge", serve("charge"));
  server.Post("/transaction/initialize", serve("initialize"));
  server.Get(R"(/transaction/verify/(.+))", serve("verify"));
  server.Post("/v1/oauth2/token", serve("token"));
  server.Post("/v2/checkout/orders", serve("create"));
  server.Get(R"(/v2/checkout/orders/([^/]+))", serve("get"));
  server.Post(R"(/v2/checkout/orders/([^/]+)/capture)", serve("capture"));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    PaymentsState state;
    return standin::Run(
        "payments-standin", standin::ParseOptions(argc, argv),
        [&state](httplib::Server& server) { AddRoutes(server, state); },
        [&state] { state.WakeStalledCalls(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "payments-standin: %s\n", e.what());
    return 2;
  }
}
