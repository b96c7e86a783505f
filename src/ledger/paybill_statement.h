// The paybill statement reader and the account-reference grammar (both described at the top of
// paybill.cc), declared here so that tests can drive them without a ledger. A reader is used by
// one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zc::paybill {

// One statement line that carries a receipt code and an amount above zero.
struct StatementReceipt {
  std::string receipt;  // trimmed, upper-cased
  std::string time;     // trimmed, as written
  std::string phone;    // normalised
  std::string name;     // trimmed
  std::string account;  // trimmed, upper-cased
  double amount = 0;    // rounded to the cent
};

// Reads a statement line by line and yields the receipts worth applying; empty, short and
// header lines, and lines without a receipt code or a positive amount, are passed over.
class StatementReader {
 public:
  // text must outlive the reader.
  explicit StatementReader(std::string_view text);
  bool Next(StatementReceipt& r);

 private:
  bool NextLine(std::string_view& line);

  std::string_view rest_;
  bool done_ = false;
  size_t line_no_ = 0;
  std::vector<std::string> fields_;
  std::string digits_;
};

struct AccountReference {
  std::string farmer_no;  // empty when the payer typed none
  bool to_advances = false;
};

// `account` arrives trimmed and upper-cased.
AccountReference ParseAccountReference(std::string_view account);

}  // namespace zc::paybill
