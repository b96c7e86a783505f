// Paybill statements: the import of an M-Pesa paybill statement, the hand assignment of receipts
// left open, and the empty statement template.
//
// Statement file, UTF-8; a byte-order mark (EF BB BF) at the very start is ignored:
//   statement := line { eol line }
//   eol       := CR LF | CR | LF
//   line      := field { "," field }
//   field     := [ blanks ] '"' quoted '"' [ rest ]   a quoted field
//              | plain                               any characters but ","
//   quoted    := { any character but '"' | '""' }    '""' stands for one '"'; commas belong to it
//   rest      := any characters but ","              kept, appended to the quoted text
// A quote that is never closed runs to the end of its line: a field never spans lines. Every
// field is trimmed of blanks and control characters before use; a missing field reads as empty.
//
// Layouts (kLayouts, one row each): the statement's layout is the first row after the template
// whose column names all appear in one of the first 20 lines (names compare by their letters and
// digits, upper-cased: "A/C No." is "ACNO"). That line is the header; the lines before it are
// passed over and columns are read by name, in any order. A statement without such a header is
// read in the template's column order (ReceiptNo, CompletionTime, MSISDN, SenderName,
// AccountReference, AmountKES), and its line 0 is the header when its ReceiptNo, upper-cased,
// contains "RECEIPT" or "REF".
//
// A row is a receipt when it has a receipt code, its status (where the layout has one) is
// "Completed", its amount paid in ("," dropped, "." the decimal point) is above 0.009, and it is
// no totals row: its code is not "TOTAL", "TOTALS", "SUBTOTAL" or "GRAND TOTAL" (alone or followed
// by more words), and it names a time, phone, name or account.
// Everything else is passed over and counted nowhere.
// Payer: the phone column, or else the other-party text "phone - name" (its column, or else the
// Details text after " from ", up to "Acc."); the name columns joined by blanks win over the
// name in that text. Account: the account column, or else (when empty) what follows the last
// "Acc." in Details.
//
// Account reference (trimmed, upper-cased): "F0104" pays shares; "F0104-ADV" or "F0104-STORE"
// repays open advances first, the rest becoming shares; any other suffix pays shares.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "ledger/coop_db.h"
#include "ledger/paybill_statement.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kTemplateHeader =
    "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES";
constexpr size_t kHeaderSearchLines = 20;
constexpr size_t kNoColumn = std::string_view::npos;

// One row per statement layout: the header name of each column it has, "" where it has none.
// The first row whose names the header all holds wins, so a layout comes before any layout whose
// names are a subset of its own (both portal exports hold every name of the statement tool's).
using StatementLayout = std::array<std::string_view, paybill::kColumnCount>;
constexpr StatementLayout kLayouts[] = {
    // receipt, time, phone, other party, name, middle name, last name, account, paid in,
    // status, details
    //
    // The template (kTemplateHeader): read when no other layout's header is found.
    {"ReceiptNo", "CompletionTime", "MSISDN", "", "SenderName", "", "", "AccountReference",
     "AmountKES", "", ""},
    // The paybill portal's export: preamble lines, then the header; newest first.
    {"Receipt No.", "Completion Time", "", "Other Party Info", "", "", "", "A/C No.", "Paid In",
     "Transaction Status", "Details"},
    // The portal's older export: Withdrawn before Paid In, the account in the last column.
    {"Receipt No.", "Completion Time", "", "Other Party Info", "", "", "", "Account No.",
     "Paid In", "Transaction Status", "Details"},
    // A statement tool's export: the account at the end of Details ("... Acc. F0101").
    {"Receipt No", "Completion Time", "", "", "", "", "", "", "Paid In", "Transaction Status",
     "Details"},
    // The paybill's confirmation log.
    {"TransID", "TransTime", "MSISDN", "", "FirstName", "MiddleName", "LastName",
     "BillRefNumber", "TransAmount", "", ""},
};
const StatementLayout& kTemplateLayout = kLayouts[0];

constexpr const char* kNoReceiptsRead =
    "No paybill receipts could be read from this file. Export the statement as CSV from the "
    "paybill portal, or use the template.";

constexpr const char* kFindPayeeSql =
    "SELECT id, open_advances_kes, shares_kes FROM farmers WHERE farmer_no = :fn LIMIT 1;";
constexpr const char* kInsertOpenSql =
    "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
    " tx_time, status) VALUES (:rc, :sp, :sn, :ah, :am, :tt, 'OPEN');";
constexpr const char* kInsertMatchedSql =
    "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
    " tx_time, status) VALUES (:rc, :sp, :sn, :ah, :am, :tt, 'MATCHED');";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsBlank);
}

// Splits one line into its fields, reusing the strings already in `fields` (a statement has
// many lines of the same shape). Returns the number of fields.
size_t SplitStatementLine(std::string_view line, std::vector<std::string>& fields) {
  size_t count = 0;
  size_t i = 0;
  for (;;) {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    size_t start = i;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start < line.size() && line[start] == '"') {
      for (i = start + 1;;) {
        const size_t quote = std::min(line.find('"', i), line.size());
        field.append(line.substr(i, quote - i));
        i = quote + 1;
        if (quote == line.size() || i == line.size() || line[i] != '"') break;
        field += '"';  // a doubled quote
        ++i;
      }
      i = std::min(i, line.size());
    }
    const size_t comma = line.find(',', i);
    field.append(line.substr(i, comma == std::string_view::npos ? line.size() - i : comma - i));
    if (comma == std::string_view::npos) return count;
    i = comma + 1;
  }
}

// The field index of each of the layout's columns in `header` (names already reduced with
// NormalizeCode); false when a column the layout names is missing.
bool MapColumns(const StatementLayout& layout, const std::vector<std::string>& header,
                std::array<size_t, paybill::kColumnCount>& column) {
  for (size_t c = 0; c < layout.size(); ++c) {
    column[c] = kNoColumn;
    if (layout[c].empty()) continue;
    const auto found = std::find(header.begin(), header.end(), TCoopDB::NormalizeCode(layout[c]));
    if (found == header.end()) return false;
    column[c] = static_cast<size_t>(found - header.begin());
  }
  return true;
}

std::vector<std::string> HeaderNames(const std::vector<std::string>& fields, size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(TCoopDB::NormalizeCode(fields[i]));
  return names;
}

// The amount column: "," dropped, "." as the decimal point, an optional leading "+". Text that
// is not a number, or a number outside the ledger's range, reads as 0.
double ParseStatementAmount(std::string_view field, std::string& digits) {
  digits.clear();
  for (char c : field)
    if (c != ',') digits += c;
  const std::string text = Trim(digits);
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || !IsLedgerNumber(value)) return 0;
  return value;
}

// "TOTAL", "Totals:", "Grand Total paid in" and the like. Receipt codes are letters and digits
// only, so a code such as "TOTAL3X9AB" is still a receipt.
bool IsTotalsCode(std::string_view receipt) {
  for (std::string_view word : {"GRAND TOTAL", "SUBTOTAL", "TOTALS", "TOTAL"}) {
    if (!StartsWith(receipt, word)) continue;
    const std::string_view rest = receipt.substr(word.size());
    return rest.empty() || !std::isalnum(static_cast<unsigned char>(rest.front()));
  }
  return false;
}

// Where "Acc." last appears in Details (compared without case), or npos.
size_t FindAccountMark(std::string_view upper_details) { return upper_details.rfind("ACC."); }

std::string AccountInDetails(std::string_view details) {
  const std::string upper = UpperAscii(details);
  const size_t mark = FindAccountMark(upper);
  return mark == std::string::npos ? std::string() : Trim(std::string_view(upper).substr(mark + 4));
}

// The payer in Details: "Pay Bill from 2547****005 - NANDU CELIK Acc. F0101" gives
// "2547****005 - NANDU CELIK".
std::string OtherPartyInDetails(std::string_view details) {
  const std::string upper = UpperAscii(details);
  const size_t from = upper.find(" FROM ");
  if (from == std::string::npos) return {};
  const size_t start = from + 6;
  const size_t mark = FindAccountMark(upper);
  const size_t end = mark == std::string::npos || mark < start ? details.size() : mark;
  return Trim(details.substr(start, end - start));
}

// "2547****005 - NANDU CELIK" is a phone and a name; text without " - " is a phone when it holds
// only digits, blanks, "+" and "*", otherwise a name. NormalizePhone leaves a masked phone as
// written (its digits are too few to be a number).
void SplitOtherParty(std::string_view party, std::string& phone, std::string& name) {
  const size_t dash = party.find(" - ");
  if (dash != std::string_view::npos) {
    phone = TCoopDB::NormalizePhone(party.substr(0, dash));
    name = Trim(party.substr(dash + 3));
  } else if (party.find_first_not_of("0123456789+* ") == std::string_view::npos) {
    phone = TCoopDB::NormalizePhone(party);
    name.clear();
  } else {
    phone.clear();
    name = Trim(party);
  }
}

}  // namespace

namespace paybill {

StatementReader::StatementReader(std::string_view text) : rest_(text) {
  if (StartsWith(rest_, kByteOrderMark)) rest_.remove_prefix(kByteOrderMark.size());
  if (FindNamedHeader()) return;
  const size_t count = SplitStatementLine(kTemplateHeader, fields_);
  MapColumns(kTemplateLayout, HeaderNames(fields_, count), column_);
}

// Looks for the header of a layout other than the template among the first lines; when one is
// found, reading goes on after it.
bool StatementReader::FindNamedHeader() {
  const std::string_view start = rest_;
  std::string_view line;
  for (size_t n = 0; n < kHeaderSearchLines && NextLine(line); ++n) {
    const std::vector<std::string> names = HeaderNames(fields_, SplitStatementLine(line, fields_));
    for (const StatementLayout& layout : kLayouts) {
      if (&layout == &kTemplateLayout || !MapColumns(layout, names, column_)) continue;
      in_template_layout_ = false;
      return true;
    }
  }
  rest_ = start;
  done_ = false;
  return false;
}

bool StatementReader::Next(StatementReceipt& r) {
  std::string_view line;
  while (NextLine(line)) {
    const bool first_line = line_no_++ == 0;
    const size_t count = SplitStatementLine(line, fields_);
    if (std::all_of(fields_.begin(), fields_.begin() + static_cast<ptrdiff_t>(count),
                    [](const std::string& f) { return IsBlankText(f); }))
      continue;
    if (first_line && in_template_layout_ && IsTemplateHeader(count)) continue;
    ++rows_;
    if (ReadReceipt(count, r)) return true;
  }
  return false;
}

bool StatementReader::IsTemplateHeader(size_t count) const {
  const std::string receipt = UpperAscii(Trim(Field(kReceiptColumn, count)));
  return receipt.find("RECEIPT") != std::string::npos || receipt.find("REF") != std::string::npos;
}

bool StatementReader::ReadReceipt(size_t count, StatementReceipt& r) {
  const double amount = ParseStatementAmount(Field(kPaidInColumn, count), digits_);
  if (!(amount > 0.009)) return false;
  r.receipt = UpperAscii(Trim(Field(kReceiptColumn, count)));
  if (r.receipt.empty() || IsTotalsCode(r.receipt)) return false;
  if (column_[kStatusColumn] != kNoColumn &&
      !EqualsIgnoreCase(Trim(Field(kStatusColumn, count)), "Completed"))
    return false;
  r.time = Trim(Field(kTimeColumn, count));
  ReadPayer(count, r);
  r.account = UpperAscii(Trim(Field(kAccountColumn, count)));
  if (r.account.empty()) r.account = AccountInDetails(Field(kDetailsColumn, count));
  // A summary row carries an amount but no payment: no time and nobody who paid it.
  if (r.time.empty() && r.phone.empty() && r.name.empty() && r.account.empty()) return false;
  r.amount = TCoopDB::RoundMoney(amount);
  return true;
}

void StatementReader::ReadPayer(size_t count, StatementReceipt& r) const {
  r.name.clear();
  for (StatementColumn c : {kNameColumn, kMiddleNameColumn, kLastNameColumn}) {
    const std::string part = Trim(Field(c, count));
    if (part.empty()) continue;
    if (!r.name.empty()) r.name += ' ';
    r.name += part;
  }
  if (column_[kPhoneColumn] != kNoColumn) {
    r.phone = TCoopDB::NormalizePhone(Field(kPhoneColumn, count));
    return;
  }
  std::string party = Trim(Field(kOtherPartyColumn, count));
  if (party.empty()) party = OtherPartyInDetails(Field(kDetailsColumn, count));
  std::string party_name;
  SplitOtherParty(party, r.phone, party_name);
  if (r.name.empty()) r.name = std::move(party_name);
}

std::string_view StatementReader::Field(StatementColumn c, size_t count) const {
  return column_[c] < count ? std::string_view(fields_[column_[c]]) : std::string_view();
}

bool StatementReader::NextLine(std::string_view& line) {
  if (done_) return false;
  const size_t end = rest_.find_first_of("\r\n");
  if (end == std::string_view::npos) {
    line = rest_;
    done_ = true;
    return true;
  }
  line = rest_.substr(0, end);
  const bool crlf = rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n';
  rest_.remove_prefix(end + (crlf ? 2 : 1));
  return true;
}

AccountReference ParseAccountReference(std::string_view account) {
  const size_t dash = account.find('-');
  if (dash == std::string_view::npos) return {TCoopDB::NormalizeCode(account), false};
  const std::string suffix = Trim(Utf8Prefix(account.substr(dash + 1), 30));
  return {TCoopDB::NormalizeCode(account.substr(0, dash)), suffix == "ADV" || suffix == "STORE"};
}

}  // namespace paybill

namespace {

using paybill::AccountReference;
using paybill::StatementReceipt;

// A farmer's id and the two balances that paybill money moves.
struct Payee {
  int64_t id = 0;
  double open_advances = 0;
  double shares = 0;
};

bool FindPayee(TCoopDB& db, const std::string& farmer_no, Payee& payee) {
  TCoopDB::Query q = db.Prepare(kFindPayeeSql);
  if (!q.Bind(":fn", farmer_no).Next()) return false;
  payee.id = q.Int("id");
  payee.open_advances = q.Real("open_advances_kes");
  payee.shares = q.Real("shares_kes");
  return payee.id >= 1;
}

// How one payment lands on a farmer: open advances first when the payer asked for it and
// something is open, the rest (an overpayment, or all of it) as share capital.
struct PaymentSplit {
  bool clears_advances = false;
  double to_advances = 0;
  double to_shares = 0;
  double open_after = 0;
  double shares_after = 0;

  bool InLedgerRange() const {
    return IsLedgerNumber(to_advances) && IsLedgerNumber(to_shares) &&
           IsLedgerNumber(open_after) && IsLedgerNumber(shares_after);
  }
};

PaymentSplit SplitPayment(double amount, bool to_advances, const Payee& payee) {
  PaymentSplit split;
  split.clears_advances = to_advances && payee.open_advances > 0.009;
  if (split.clears_advances) {
    split.to_advances = std::min(payee.open_advances, amount);
    split.to_shares = TCoopDB::RoundMoney(amount - split.to_advances);
  } else {
    split.to_shares = TCoopDB::RoundMoney(amount);
  }
  split.open_after = TCoopDB::RoundMoney(payee.open_advances - split.to_advances);
  split.shares_after = TCoopDB::RoundMoney(payee.shares + split.to_shares);
  return split;
}

// Applies the split to the payee and records, against the receipt already inserted, where the
// money went (the farmer's account lists it).
void ApplyPayment(TCoopDB& db, int64_t receipt_id, const Payee& payee,
                  const PaymentSplit& split, bool by_hand, LedgerTally& tally) {
  if (split.clears_advances) {
    db.Prepare(
          "UPDATE farmers SET open_advances_kes = ROUND(open_advances_kes - :ac, 2),  "
          " shares_kes = ROUND(shares_kes + :rs, 2) WHERE id = :id;")
        .Bind(":ac", split.to_advances)
        .Bind(":rs", split.to_shares)
        .Bind(":id", payee.id)
        .Exec();
  } else {
    db.Prepare("UPDATE farmers SET shares_kes = ROUND(shares_kes + :am, 2) WHERE id = :id;")
        .Bind(":am", split.to_shares)
        .Bind(":id", payee.id)
        .Exec();
  }
  db.Prepare(
        "INSERT INTO paybill_applications (receipt_id, farmer_id, to_advances_kes, to_shares_kes,"
        " by_hand, created_at) VALUES (:rid, :fid, :ta, :ts, :bh, :ca);")
      .Bind(":rid", receipt_id)
      .Bind(":fid", payee.id)
      .Bind(":ta", split.to_advances)
      .Bind(":ts", split.to_shares)
      .Bind(":bh", by_hand ? 1 : 0)
      .Bind(":ca", LocalTimestamp())
      .Exec();
  tally.open_advances += Hundredths(split.open_after) - Hundredths(payee.open_advances);
  tally.shares += Hundredths(split.shares_after) - Hundredths(payee.shares);
}

void InsertReceipt(TCoopDB& db, const char* sql, const StatementReceipt& r) {
  db.Prepare(sql)
      .Bind(":rc", r.receipt)
      .Bind(":sp", r.phone)
      .Bind(":sn", r.name)
      .Bind(":ah", r.account)
      .Bind(":am", r.amount)
      .Bind(":tt", r.time)
      .Exec();
}

}  // namespace

bool TCoopDB::ImportPaybillCsv(const std::string& file_path, int32_t& matched_count,
                               int32_t& unmatched_count, int32_t& skipped_dupes,
                               std::string& error) {
  matched_count = 0;
  unmatched_count = 0;
  skipped_dupes = 0;
  error.clear();
  if (!FileExists(file_path)) {
    error = "Selected CSV file does not exist.";
    return false;
  }
  const std::string text = ReadWholeFile(file_path);

  int32_t matched = 0, unmatched = 0, dupes = 0;
  WriteTransaction txn(*this);
  paybill::StatementReader reader(text);
  StatementReceipt r;
  std::string location;
  bool read_any = false;
  while (reader.Next(r)) {
    read_any = true;
    if (FindReferenceUse(r.receipt, location)) {
      ++dupes;
      continue;
    }
    const AccountReference account = paybill::ParseAccountReference(r.account);
    Payee payee;
    if (account.farmer_no.empty() || !FindPayee(*this, account.farmer_no, payee)) {
      InsertReceipt(*this, kInsertOpenSql, r);
      txn.tally().unmatched_open += 1;
      ++unmatched;
      continue;
    }
    const PaymentSplit split = SplitPayment(r.amount, account.to_advances, payee);
    // A receipt that would carry a balance out of the ledger's range is left out, like a line
    // with an unreadable amount.
    if (!split.InLedgerRange()) continue;
    InsertReceipt(*this, kInsertMatchedSql, r);
    ApplyPayment(*this, LastInsertId(), payee, split, false, txn.tally());
    ++matched;
  }
  // Nothing has been written when no receipt was read; leaving uncommitted changes nothing.
  if (!read_any && reader.rows() > 0) {
    error = kNoReceiptsRead;
    return false;
  }
  txn.Commit();
  matched_count = matched;
  unmatched_count = unmatched;
  skipped_dupes = dupes;
  return true;
}

bool TCoopDB::AssignUnmatchedPayment(int32_t unmatched_id, int32_t farmer_id,
                                     std::string_view target_bucket, std::string& info,
                                     std::string& error) {
  info.clear();
  error.clear();
  WriteTransaction txn(*this);
  double amount = 0;
  std::string receipt;
  {
    Query row = Prepare("SELECT * FROM mpesa_unmatched WHERE id = :id AND status = 'OPEN' LIMIT 1;");
    if (!row.Bind(":id", unmatched_id).Next()) {
      error = "Unmatched M-Pesa record was not found or is already matched.";
      return false;
    }
    amount = row.Real("amount_kes");
    receipt = row.Text("ref_code");
  }
  std::string farmer_no;
  Payee payee;
  {
    Query farmer = Prepare(
        "SELECT farmer_no, open_advances_kes, shares_kes FROM farmers WHERE id = :id LIMIT 1;");
    if (!farmer.Bind(":id", farmer_id).Next()) {
      error = "Selected farmer was not found.";
      return false;
    }
    farmer_no = farmer.Text("farmer_no");
    payee.id = farmer_id;
    payee.open_advances = farmer.Real("open_advances_kes");
    payee.shares = farmer.Real("shares_kes");
  }
  const bool to_advances = UpperAscii(Trim(target_bucket)) == "ADVANCE";
  const PaymentSplit split = SplitPayment(amount, to_advances, payee);
  if (!IsLedgerNumber(amount) || !split.InLedgerRange()) {
    error = kNumberOutOfRange;
    return false;
  }
  ApplyPayment(*this, unmatched_id, payee, split, true, txn.tally());
  Prepare("UPDATE mpesa_unmatched SET status = 'MATCHED' WHERE id = :id;")
      .Bind(":id", unmatched_id)
      .Exec();
  txn.tally().unmatched_open -= 1;
  txn.Commit();
  info = receipt + " -> " + farmer_no +
         (split.clears_advances ? " (Cleared " + FormatKES(split.to_advances) + " Advance)"
                                : " (+" + FormatKES(amount) + " Share Capital)");
  return true;
}

bool TCoopDB::WritePaybillTemplate(const std::string& file_path) {
  CreateParentFolders(file_path);
  // The byte-order mark makes a spreadsheet read the file as UTF-8.
  WriteWholeFile(file_path,
                 std::string(kByteOrderMark).append(kTemplateHeader).append("\r\n"));
  return true;
}

}  // namespace zc
