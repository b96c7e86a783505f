/*
 * Holds the steps the messaging senders share: encoding values, checking a call, sending it and
 * reducing the outcome to a GatewayResult. SendProviderCall does check, send and answer in one go.
 * A sender that has to read the reply body, such as SendViaMspace, calls RefuseUnsafeCall and then
 * PerformCall itself, in that order, since PerformCall checks nothing.
 */
#include "suite/messaging/provider_call.h"

#include "platform/base64.h"
#include "platform/text.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

namespace {

bool HasControlChar(std::string_view text) {
  // The bytes must be unsigned: where char is signed, UTF-8 bytes above 0x7f would be negative and
  // pass for control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string WithCode(std::string_view format, int code) {
  std::string text(format);
  // Only the first "%d" is replaced and other percent signs stay, so "error %d" with 503 gives
  // "error 503".
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(code));
  return text;
}

}  // namespace

bool GatewayResult::Sent() const {
  return status == 200 && reply.is_object() && StoreBool(reply, "ok", false);
}

GatewayResult Refusal(int status, std::string_view error) {
  return {status, StoreJson{{"ok", false}, {"error", std::string(error)}}};
}

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a space (0x20) becomes "%20", never "+".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string BasicAuthorization(std::string_view user, std::string_view secret) {
  std::string pair(user);
  pair += ':';
  pair += secret;
  return "Authorization: Basic " + Base64Encode(pair);
}

std::string CompactJson(const StoreJson& value) {
  // The default error handler would throw on a byte that is not UTF-8.
  return value.dump(-1, ' ', false, StoreJson::error_handler_t::replace);
}

bool IsPathSegment(std::string_view text) {
  // Both dot names would pass the character test below, but in a URL path they mean a step and not
  // a name.
  if (text.empty() || text == "." || text == "..") return false;
  for (unsigned char c : text)
    if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::optional<GatewayResult> RefuseUnsafeCall(const ProviderCall& call) {
  for (const auto& [name, value] : call.path_segments)
    if (!IsPathSegment(value))
      return Refusal(422, "The " + name + " may hold only letters, digits, \".\", \"-\" and \"_\".");
  // A line break inside a value would end the header and start another one. The refusal does not
  // quote the line, which may hold a key.
  for (const std::string& line : call.headers)
    if (HasControlChar(line))
      return Refusal(422,
                     "A saved provider key or setting holds a line break or another control "
                     "character. Enter it again and save.");
  return std::nullopt;
}

HttpResult PerformCall(TQuorviManager& suite, const ProviderCall& call) {
  return suite.Http().HttpRequest(call.method, call.url, call.body, call.content_type, call.accept,
                                  call.headers);
}

GatewayResult SendProviderCall(TQuorviManager& suite, const ProviderCall& call,
                               std::string_view ok_message, std::string_view failure_format) {
  if (std::optional<GatewayResult> refused = RefuseUnsafeCall(call)) return *refused;
  const HttpResult result = PerformCall(suite, call);
  if (result.completed && result.status >= 200 && result.status < 400)
    return {200, StoreJson{{"ok", true}, {"message", std::string(ok_message)}}};
  return Refusal(502, WithCode(failure_format, result.status));
}

std::string ConfigText(const StoreJson& config, const char* member) {
  return Trim(StoreString(config, member, ""));
}

const ProviderForm* FindProviderForm(std::span<const ProviderForm> forms, std::string_view id) {
  // The comparison is exact, so callers pass the id in lower case. The result points into the
  // caller's table.
  for (const ProviderForm& form : forms)
    if (form.id == id) return &form;
  return nullptr;
}

std::optional<GatewayResult> RefuseMissingMembers(const ProviderForm& form, const StoreJson& config) {
  // Unused slots are null and skipped; a member of blanks counts as empty, because ConfigText
  // trims it.
  for (const char* member : form.required)
    if (member && ConfigText(config, member).empty()) return Refusal(422, form.missing);
  return std::nullopt;
}

}  // namespace zc
