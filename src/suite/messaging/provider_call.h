// One outbound request to a messaging provider (SMS, e-mail, WhatsApp): the request shape, the
// encodings the providers expect, the checks made before anything is sent, and the reply the
// messaging routes give for it. Stateless; safe from any thread (calls block their caller).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/core/json_store.h"
#include "suite/core/outbound_http.h"

namespace zc {

class TQuorviManager;

// What a send answers: the HTTP status of the route and its JSON reply.
struct GatewayResult {
  int status = 200;
  StoreJson reply;
  // Status 200 and "ok" true.
  bool Sent() const;
};

// Status and {"ok":false,"error":error}.
GatewayResult Refusal(int status, std::string_view error);

struct ProviderCall {
  std::string method = "POST";
  std::string url;
  std::string body;
  std::string content_type;
  std::string accept = "application/json";
  std::vector<std::string> headers;  // "Name: value" lines
  // Values placed in the URL's path as one segment each, with the name shown when one is not.
  std::vector<std::pair<std::string, std::string>> path_segments;
};

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hex).
std::string FormEncode(std::string_view text);
// "Authorization: Basic " + Base64(user + ":" + secret).
std::string BasicAuthorization(std::string_view user, std::string_view secret);
// Compact JSON; text that is not UTF-8 is sent as U+FFFD.
std::string CompactJson(const StoreJson& value);
// Letters, digits, ".", "-" and "_" only, not empty and not "." or "..".
bool IsPathSegment(std::string_view text);

// The 422 refusal when a header value holds CR, LF or another control character, or a path
// segment is not one; nothing when the call may go out.
std::optional<GatewayResult> RefuseUnsafeCall(const ProviderCall& call);
// The call as it is (the caller has checked it).
HttpResult PerformCall(TQuorviManager& suite, const ProviderCall& call);

// Checks and sends the call: {"ok":true,"message":ok_message} when it completed with a status
// from 200 to 399, else 502 with failure_format's "%d" replaced by the status (0 when none).
GatewayResult SendProviderCall(TQuorviManager& suite, const ProviderCall& call,
                               std::string_view ok_message, std::string_view failure_format);

// What a provider's request is made from.
struct MessageParts {
  const StoreJson& config;  // the provider's settings object
  std::string recipient;
  std::string subject;
  std::string message;
  std::string app_name;
};

// A trimmed member of a provider's settings object ("" when missing or not text).
std::string ConfigText(const StoreJson& config, const char* member);

// One row of a channel's provider table.
struct ProviderForm {
  std::string_view id;     // the setting's value, lower case
  std::string_view label;  // the provider's name in replies
  std::array<const char*, 3> required;  // members that must not be empty (nullptr: unused)
  std::string_view missing;             // the refusal when one is empty
  ProviderCall (*build)(const MessageParts&);
};

const ProviderForm* FindProviderForm(std::span<const ProviderForm> forms, std::string_view id);
// The 422 refusal with the form's text when a required member is empty.
std::optional<GatewayResult> RefuseMissingMembers(const ProviderForm& form, const StoreJson& config);

}  // namespace zc
