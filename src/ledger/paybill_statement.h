// The paybill statement reader and the account-reference grammar (both described at the top of
// paybill.cc), declared here so that tests can drive them without a ledger. A reader is used by
// one thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zc::paybill {

// One statement row that is money received: a receipt code, a completed status where the
// statement has one, and an amount paid in above zero.
struct StatementReceipt {
  std::string receipt;  // trimmed, upper-cased
  std::string time;     // trimmed, as written
  std::string phone;    // normalised where it can be; a masked phone as written
  std::string name;     // trimmed
  std::string account;  // trimmed, upper-cased
  double amount = 0;    // rounded to the cent
};

// The columns a statement layout can have (one row of kLayouts in paybill.cc names them).
enum StatementColumn {
  kReceiptColumn,
  kTimeColumn,
  kPhoneColumn,       // a phone alone
  kOtherPartyColumn,  // "phone - name"
  kNameColumn,
  kMiddleNameColumn,
  kLastNameColumn,
  kAccountColumn,
  kPaidInColumn,
  kStatusColumn,
  kDetailsColumn,  // free text that may end in "Acc. <account>"
  kColumnCount
};

// Reads a statement line by line and yields its receipts. The layout is found from the header
// when the reader is made; blank rows, the header and the lines before it, and rows that are not
// money received are passed over.
class StatementReader {
 public:
  // text must outlive the reader.
  explicit StatementReader(std::string_view text);
  bool Next(StatementReceipt& r);
  // Rows read so far that hold any text, the header and the lines before it not counted.
  size_t rows() const { return rows_; }

 private:
  bool NextLine(std::string_view& line);
  bool FindNamedHeader();
  bool IsTemplateHeader(size_t count) const;
  bool ReadReceipt(size_t count, StatementReceipt& r);
  void ReadPayer(size_t count, StatementReceipt& r) const;
  std::string_view Field(StatementColumn c, size_t count) const;

  std::string_view rest_;
  bool done_ = false;
  bool in_template_layout_ = true;
  size_t line_no_ = 0;
  size_t rows_ = 0;
  std::array<size_t, kColumnCount> column_{};  // field index of each column; npos: none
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
