// A suite manager in a fresh folder with a staff store of one user per built-in role (and a
// suspended cashier), each with a PIN in the earlier hash form, and calls through the suite's
// dispatcher as a given client.
#pragma once

#include <optional>
#include <string>

#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/staff/pin_hash.h"
#include "suite/staff/staff_store.h"
#include "support/make_request.h"
#include "support/temp_dir.h"

namespace zc::testing {

struct Reply {
  bool handled = false;  // false: the dispatcher passed the request on to the ledger
  int status = 0;
  std::string body;
  StoreJson json;  // null when the body is not JSON
  std::string retry_after;
};

class StaffFixture {
 public:
  static constexpr const char* kLan = "192.168.1.50";

  // The store with access on (or off) and these users: admin 1111, viewer 2222, cashier 3333,
  // accountant 4444, manager 5555, and "susp", a suspended cashier, 6666.
  StoreJson StoreWithUsers(bool enabled) const {
    StoreJson store = DefaultStaffStore();
    store["enabled"] = enabled;
    StoreJson& users = store["users"];
    users[0]["pinHash"] = LegacyStaffPinHash("zarvo-coop", "usr-admin", "1111");
    const char* roles[] = {"viewer", "cashier", "accountant", "manager", "susp"};
    for (int i = 0; i < 5; ++i) {
      const std::string role = roles[i];
      const std::string id = "usr-" + role;
      users.push_back({{"id", id},
                       {"name", "The " + role},
                       {"username", role},
                       {"roleId", role == "susp" ? "cashier" : role},
                       {"pinHash", LegacyStaffPinHash("zarvo-coop", id, std::string(4, char('2' + i)))},
                       {"active", role != "susp"}});
    }
    return store;
  }

  void WriteStore(const StoreJson& store) const { SaveStore(StorePath(), store); }
  StoreJson ReadStoreFile() const { return ReadStore(StorePath(), StoreJson::object()); }
  std::string StorePath() const { return dir_.path() + "data/quorvi_rbac.json"; }

  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& query = "", const std::string& client = kLan) {
    ApiRequest request = testing::MakeRequest(method, path, body, client, query);
    Reply out;
    std::optional<ApiReply> reply = suite_.HandleSuiteRequest(request);
    if (!reply) return out;
    out.handled = true;
    out.status = reply->status;
    out.body = reply->body;
    out.json = StoreJson::parse(reply->body, nullptr, false);
    if (out.json.is_discarded()) out.json = nullptr;
    for (const auto& [name, value] : reply->headers)
      if (name == "Retry-After") out.retry_after = value;
    return out;
  }

  Reply Login(const std::string& user, const std::string& pin, const std::string& client = kLan) {
    return Call("POST", "/api/quorvi/rbac/login", StoreJson{{"userId", user}, {"pin", pin}}.dump(), "", client);
  }
  // The token of a sign-in that must succeed.
  std::string TokenOf(const std::string& user, const std::string& pin) {
    const Reply r = Login(user, pin);
    return r.status == 200 ? r.json["token"].get<std::string>() : "";
  }

  TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

}  // namespace zc::testing
