#include "api/large_json_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace zc {

namespace {

// Spill appends before it compares, so the buffer can pass this size by the length of one run.
constexpr size_t kSpillBufferBytes = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Surrogates must be paired or refused before this. For example 0x20AC takes the three-byte branch
// and gives E2 82 AC.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// 0 means "no such escape", which is unambiguous because none of the short escapes stands for a
// NUL.
char SimpleEscape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// How many bytes from the start need no unescaping and do not end the string.
size_t PlainRunLength(std::string_view text) {
  // The cast keeps bytes of 0x80 and above, parts of UTF-8 characters, in the run where char is
  // signed.
  size_t n = 0;
  while (n < text.size() && text[n] != '"' && text[n] != '\\' && static_cast<unsigned char>(text[n]) >= 0x20) ++n;
  return n;
}

}  // namespace

LargeJsonBody::LargeJsonBody(std::string spool_folder, size_t spill_above, size_t max_kept_bytes)
    : spool_folder_(std::move(spool_folder)), spill_above_(spill_above), max_kept_bytes_(max_kept_bytes) {}

// The descriptor is still open here when the body stopped inside a spilled value.
LargeJsonBody::~LargeJsonBody() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
  for (const auto& [name, path] : spilled_) ::unlink(path.c_str());
}

bool LargeJsonBody::Add(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // The bulk of a spilled value goes to its file a run at a time, not a byte at a time.
    if (spill_fd_ >= 0 && !escaped_ && !spill_escape_ && !in_hex_ && high_surrogate_ == 0) {
      // A run stops at a quote, backslash or control byte, which Take then handles. With an escape
      // pending this path is skipped, or the n of \n would be written as a letter.
      const size_t run = PlainRunLength(bytes.substr(i));
      if (run > 0) {
        if (!Spill(bytes.substr(i, run))) return false;
        i += run;
        continue;
      }
    }
    if (!Take(bytes[i++])) return false;
  }
  return !failed_;
}

bool LargeJsonBody::Finish() { return !failed_ && ended_; }

bool LargeJsonBody::Fail() {
  failed_ = true;
  return false;
}

// TakeInString appends a short value without this check; the Keep of its closing quote then
// catches an overrun.
bool LargeJsonBody::Keep(char c) {
  if (kept_.size() >= max_kept_bytes_) return Fail();
  kept_ += c;
  return true;
}

bool LargeJsonBody::Take(char c) {
  if (failed_) return false;
  if (in_string_) return TakeInString(c);
  if (ended_) return IsBlank(c) ? Keep(c) : Fail();
  if (IsBlank(c)) return Keep(c);
  if (depth_ == 0 && c != '{') return Fail();  // the body must be an object
  switch (c) {
    case '"':
      in_string_ = true;
      // Blanks return before value_expected_ is reset, so the x in {"a" : "x"} still counts as a
      // top-level value.
      in_top_value_ = depth_ == 1 && value_expected_;
      if (depth_ == 1 && !value_expected_) last_key_.clear();
      string_text_.clear();
      break;
    case '{':
    case '[':
      ++depth_;
      break;
    case '}':
    case ']':
      if (--depth_ == 0) ended_ = true;
      break;
    default:
      break;
  }
  value_expected_ = depth_ == 1 && c == ':';
  return Keep(c);
}

bool LargeJsonBody::TakeInString(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return Fail();
  // Backslashes pair off: in \\" the second clears escaped_, so the quote closes the string.
  const bool closes = !escaped_ && c == '"';
  escaped_ = !escaped_ && c == '\\';
  if (closes) {
    in_string_ = false;
    if (in_top_value_ && spill_fd_ < 0) kept_ += string_text_;  // short enough to keep
    if (in_top_value_ && spill_fd_ >= 0) {
      const bool written = !spill_escape_ && !in_hex_ && high_surrogate_ == 0 &&
                           WriteAll(spill_fd_, spill_buffer_) && ::close(spill_fd_) == 0;
      spill_fd_ = -1;
      spill_buffer_.clear();
      if (!written) return Fail();
    }
    in_top_value_ = false;
    return Keep(c);
  }
  if (!in_top_value_) {
    if (depth_ == 1) last_key_ += c;
    return Keep(c);
  }
  if (spill_fd_ >= 0) return UnescapeIntoSpill(c);
  string_text_ += c;
  if (string_text_.size() <= spill_above_) return true;
  if (!StartSpill()) return Fail();
  const std::string held = std::move(string_text_);
  string_text_.clear();
  for (const char h : held)
    if (!UnescapeIntoSpill(h)) return false;
  return true;
}

bool LargeJsonBody::StartSpill() {
  // Parsing the key resolves its escapes, so the map holds the real member name.
  const nlohmann::json key = nlohmann::json::parse("\"" + last_key_ + "\"", nullptr, false);
  if (!key.is_string()) return false;
  std::string path = spool_folder_ + "/upload-XXXXXX";
  spill_fd_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (spill_fd_ < 0) return false;
  const std::string name = key.get<std::string>();
  // For a repeated member the later value wins and the earlier file is removed.
  if (const auto earlier = spilled_.find(name); earlier != spilled_.end()) ::unlink(earlier->second.c_str());
  spilled_[name] = path;
  spill_escape_ = in_hex_ = false;
  high_surrogate_ = 0;
  return true;
}

bool LargeJsonBody::Spill(std::string_view text) {
  spill_buffer_.append(text);
  if (spill_buffer_.size() < kSpillBufferBytes) return true;
  if (!WriteAll(spill_fd_, spill_buffer_)) return Fail();
  spill_buffer_.clear();
  return true;
}

bool LargeJsonBody::UnescapeIntoSpill(char c) {
  if (in_hex_) {
    spill_hex_ += c;
    if (spill_hex_.size() < 4) return true;
    in_hex_ = false;
    char* end = nullptr;
    const uint32_t unit = static_cast<uint32_t>(std::strtoul(spill_hex_.c_str(), &end, 16));
    if (end != spill_hex_.c_str() + 4) return Fail();
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high_surrogate_ != 0) {
      if (!low) return Fail();
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const uint32_t code = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
      high_surrogate_ = 0;
      std::string utf8;
      AppendUtf8(code, utf8);
      return Spill(utf8);
    }
    if (low) return Fail();
    if (high) {
      high_surrogate_ = unit;
      return true;
    }
    std::string utf8;
    AppendUtf8(unit, utf8);
    return Spill(utf8);
  }
  if (spill_escape_) {
    spill_escape_ = false;
    if (c == 'u') {
      in_hex_ = true;
      spill_hex_.clear();
      return true;
    }
    const char plain = SimpleEscape(c);
    if (plain == 0 || high_surrogate_ != 0) return Fail();
    return Spill(std::string_view(&plain, 1));
  }
  if (c == '\\') {
    spill_escape_ = true;
    return true;
  }
  if (high_surrogate_ != 0) return Fail();
  return Spill(std::string_view(&c, 1));
}

}  // namespace zc
