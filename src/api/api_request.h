// ApiRequest: one HTTP request as the request pipeline sees it, independent of the HTTP server
// library. Built by the API thread for one connection's request and used by that thread only.
#pragma once

#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zc {

// What makes a request the replay of an action a phone queued. Set only in process, by the
// suite's replay; a request built from HTTP input never carries one.
struct ReplayContext {
  enum class Actor {
    kSessionToken,  // the staff session of whoever posted the actions (a LAN import)
    kStaffUser,     // the staff user named in the sync settings (a cloud replay); "" is nobody
  };
  std::string action_id;  // the action's identity, recorded with the posting it applies
  Actor actor = Actor::kSessionToken;
  // With staff access on, the gate judges the request as this token's or this user's, never
  // by a token in the query or body.
  std::string actor_key;
  bool already_applied = false;  // set by the ledger router: the identity was applied before
};

class ApiRequest {
 public:
  std::string method;  // as sent
  std::string path;    // percent-decoded, without the query; "/" when the request gave none
  std::string query;   // the raw query text after "?", not decoded
  std::multimap<std::string, std::string> params;  // the query parameters, decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  // Top-level string members of a large upload's JSON body, each in a file of its own (see
  // LargeJsonBody); they read as "" in `body`. Empty for every other request.
  std::map<std::string, std::string> large_members;
  std::string client_address;
  // In process only (see ReplayContext): never filled from HTTP input.
  std::optional<ReplayContext> replay;

  // The first header of that name (compared case-insensitively), absent when there is none.
  std::optional<std::string_view> Header(std::string_view name) const;
  // The first decoded query parameter of that name, empty when there is none.
  std::string Param(const std::string& name) const;
  // That parameter as a decimal integer filling the whole text; 0 for anything else.
  int32_t IntParam(const std::string& name) const;
  bool HasParam(const std::string& name) const { return params.count(name) > 0; }

  // The body as a JSON object: nothing when it is blank or its value is not an object; raises
  // nlohmann::json::parse_error when it is not JSON. The body is parsed once per request.
  const std::optional<nlohmann::json>& JsonBody();
  // The lenient reading: the body's object, or an empty object for a blank body, a body that is
  // not JSON or a value that is not an object. Shares the one parse with JsonBody.
  const nlohmann::json& JsonBodyOrEmpty();

 private:
  void ParseBodyOnce();

  bool body_parsed_ = false;
  std::optional<nlohmann::json> json_body_;
  std::exception_ptr body_error_;  // the parser's error, raised again by each JsonBody
};

}  // namespace zc
