// JSON text for the local API: the one string escaping, a direct writer for replies and the
// state document, body parsing and the member-reading rules. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

// Escapes text for a JSON string: quote, backslash and control characters are escaped; the
// slash and well-formed UTF-8 pass unchanged; a byte that is not well-formed UTF-8 becomes
// U+FFFD, so the reply is always valid JSON.
std::string JsonEscape(std::string_view text);
// The same escaping, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view text);

// The error envelope {"ok":false,"error":"..."} with the message escaped.
std::string ErrorEnvelope(std::string_view message);

// Builds JSON text in member order, without an intermediate document.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  // Shortest text that reads back as the same double; non-finite values are written as null.
  JsonWriter& Number(double value);
  JsonWriter& Integer(int64_t value);
  JsonWriter& Bool(bool value);

  JsonWriter& Member(std::string_view key, std::string_view value) { return Key(key).String(value); }
  JsonWriter& Member(std::string_view key, const char* value) { return Key(key).String(value); }
  JsonWriter& Member(std::string_view key, const std::string& value) { return Key(key).String(value); }
  JsonWriter& Member(std::string_view key, double value) { return Key(key).Number(value); }
  JsonWriter& Member(std::string_view key, int64_t value) { return Key(key).Integer(value); }
  JsonWriter& Member(std::string_view key, int value) { return Key(key).Integer(value); }
  JsonWriter& Member(std::string_view key, bool value) { return Key(key).Bool(value); }

  void Reserve(size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> has_items_;  // one entry per open container
  bool after_key_ = false;
};

// Nothing when the body is blank or its top-level value is not an object; raises
// nlohmann::json::parse_error when it is not valid JSON or holds a number beyond a double.
std::optional<nlohmann::json> ParseJsonBody(std::string_view body);

// Members of a parsed body: a member that is missing or of another JSON type gives the default.
std::string TextMember(const nlohmann::json& body, const char* key, std::string_view fallback = "");
double NumberMember(const nlohmann::json& body, const char* key, double fallback = 0);
bool BoolMember(const nlohmann::json& body, const char* key, bool fallback = false);
// A fractional number is rounded to the nearest integer, halves to even; a number outside the
// 32-bit range counts as missing.
int32_t IntegerMember(const nlohmann::json& body, const char* key, int32_t fallback = 0);

}  // namespace zc
