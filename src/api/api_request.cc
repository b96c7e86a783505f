/*
 * Looks up a request's headers and query parameters and parses its JSON body. Both body readers go
 * through ParseBodyOnce, which keeps either the result or the parser's exception. JsonBody raises
 * that exception again, while JsonBodyOrEmpty falls back to an empty object.
 */
#include "api/api_request.h"

#include <charconv>

#include "api/json_text.h"
#include "platform/text.h"

namespace zc {

std::optional<std::string_view> ApiRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string ApiRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

int32_t ApiRequest::IntParam(const std::string& name) const {
  const std::string text = Param(name);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "42" gives 42; "42kg" stops before the end and an overflowing number sets ec, so both give 0.
  return (ec == std::errc() && end == text.data() + text.size()) ? value : 0;
}

void ApiRequest::ParseBodyOnce() {
  if (body_parsed_) return;
  body_parsed_ = true;
  try {
    json_body_ = ParseJsonBody(body);
  } catch (const nlohmann::json::parse_error&) {
    body_error_ = std::current_exception();
  }
}

const std::optional<nlohmann::json>& ApiRequest::JsonBody() {
  ParseBodyOnce();
  if (body_error_) std::rethrow_exception(body_error_);
  return json_body_;
}

const nlohmann::json& ApiRequest::JsonBodyOrEmpty() {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  ParseBodyOnce();
  return json_body_ ? *json_body_ : kEmpty;
}

}  // namespace zc
