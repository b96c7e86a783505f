// LargeJsonBody: a JSON object body read as it arrives, too large to hold in memory (a backup
// archive uploaded in base64). Top-level members whose string value is longer than a threshold
// are written, unescaped, to files of their own in a spool folder and read as "" in the body
// kept in memory; everything else is kept as it came, up to a cap. The spilled files are 0600
// and deleted with the object. Belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zc {

class LargeJsonBody {
 public:
  static constexpr size_t kSpillAbove = 1 << 20;
  static constexpr size_t kMaxKeptBytes = 1 << 20;

  explicit LargeJsonBody(std::string spool_folder, size_t spill_above = kSpillAbove,
                         size_t max_kept_bytes = kMaxKeptBytes);
  ~LargeJsonBody();
  LargeJsonBody(const LargeJsonBody&) = delete;
  LargeJsonBody& operator=(const LargeJsonBody&) = delete;

  // The next bytes of the body; false once it cannot be a JSON object within the limits (or a
  // spill file cannot be written), after which the body is unusable.
  bool Add(std::string_view bytes);
  // False when the body ended inside its object (or was already unusable).
  bool Finish();

  // The body with spilled members read as "", for the usual JSON reading.
  const std::string& KeptText() const { return kept_; }
  // Member name -> the file holding its string value.
  const std::map<std::string, std::string>& SpilledMembers() const { return spilled_; }

 private:
  bool Take(char c);
  bool TakeInString(char c);
  bool StartSpill();
  bool Spill(std::string_view text);
  bool UnescapeIntoSpill(char c);
  bool Keep(char c);
  bool Fail();

  const std::string spool_folder_;
  const size_t spill_above_;
  const size_t max_kept_bytes_;
  std::string kept_;
  std::map<std::string, std::string> spilled_;

  int depth_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool in_string_ = false;
  bool escaped_ = false;           // the previous byte of the string was an unpaired backslash
  bool value_expected_ = false;    // a ':' at the top level was the last token
  bool in_top_value_ = false;      // the string is a top-level member's value
  std::string last_key_;           // the last top-level key, as written (escaped, no quotes)
  std::string string_text_;        // the top-level string so far, as written, while it may stay
  // Unescaping into the spill file.
  int spill_fd_ = -1;
  std::string spill_buffer_;
  bool spill_escape_ = false;
  std::string spill_hex_;          // the hex digits of a \u escape so far
  bool in_hex_ = false;
  uint32_t high_surrogate_ = 0;
};

}  // namespace zc
