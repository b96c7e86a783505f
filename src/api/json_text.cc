/*
 * Writes JSON text straight into a string and reads typed members out of parsed request bodies.
 * All strings and keys go through one escaping routine, and JsonWriter places the commas itself
 * from a stack of open containers. The member readers never convert between JSON types: a value of
 * the wrong type yields the caller's fallback.
 */
#include "api/json_text.h"

#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace zc {

namespace {
// Bytes from 0x80 up end a plain run so that they can be checked as UTF-8, even though valid
// sequences are then copied unchanged.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }
}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < text.size()) {
    size_t plain = i;  // copy runs of plain ASCII in one go
    while (plain < text.size() && !NeedsEscape(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = 0;
      if (IsValidUtf8At(text, i, &n)) {
        out.append(text.data() + i, n);
        i += n;
      } else {
        // One bad byte is replaced and skipped, so a valid character right after it is still
        // recognised.
        out += "\\uFFFD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    ++i;
  }
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendJsonEscaped(out, text);
  return out;
}

std::string ErrorEnvelope(std::string_view message) {
  return "{\"ok\":false,\"error\":\"" + JsonEscape(message) + "\"}";
}

// Puts a comma before every item but the first of a container. A value that follows a key gets
// none, as Key has already made this call: in {"a":1,"b":2} the comma comes from Key("b").
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // Each End call must match an earlier Begin, since popping an empty stack is undefined.
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ += '"';
  AppendJsonEscaped(out_, key);
  out_ += "\":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  out_ += '"';
  AppendJsonEscaped(out_, value);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  // Enough for the shortest form of any double, which takes at most 24 characters. to_chars adds
  // no terminating NUL, so the text is appended up to result.ptr.
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value) {
  BeforeValue();
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

std::optional<nlohmann::json> ParseJsonBody(std::string_view body) {
  // Tested first because the parser would raise an error on empty text, whereas a blank body has
  // to come back as nothing.
  if (Trim(body).empty()) return std::nullopt;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::out_of_range& e) {
    // A number beyond a double (1e400): unreadable input like any other, not a server error.
    throw nlohmann::json::parse_error::create(101, 0, e.what(), nullptr);
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

namespace {
const nlohmann::json* FindMember(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}
}  // namespace

std::string TextMember(const nlohmann::json& body, const char* key, std::string_view fallback) {
  const nlohmann::json* m = FindMember(body, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string(fallback);
}

double NumberMember(const nlohmann::json& body, const char* key, double fallback) {
  const nlohmann::json* m = FindMember(body, key);
  // A number sent as a string, such as "5", is not converted and gives the fallback.
  return (m && m->is_number()) ? m->get<double>() : fallback;
}

bool BoolMember(const nlohmann::json& body, const char* key, bool fallback) {
  const nlohmann::json* m = FindMember(body, key);
  return (m && m->is_boolean()) ? m->get<bool>() : fallback;
}

int32_t IntegerMember(const nlohmann::json& body, const char* key, int32_t fallback) {
  const nlohmann::json* m = FindMember(body, key);
  if (!m || !m->is_number()) return fallback;
  // Every 32-bit integer is exact as a double, so one path serves integers and fractions.
  const double v = std::nearbyint(m->get<double>());  // the default mode rounds halves to even
  // The range is tested after rounding and before the cast, which would be undefined for a value
  // that does not fit: 2147483647.4 rounds to INT32_MAX and is accepted, 2147483647.5 rounds to
  // 2147483648 and gives the fallback.
  return (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int32_t>(v) : fallback;
}

}  // namespace zc
