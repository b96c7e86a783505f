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
// field is trimmed of blanks and control characters before use.
// Columns: ReceiptNo, CompletionTime, MSISDN, SenderName, AccountReference, AmountKES. Line 0
// is the header when its ReceiptNo, upper-cased, contains "RECEIPT" or "REF".
//
// Account reference (trimmed, upper-cased): "F0104" pays shares; "F0104-ADV" or "F0104-STORE"
// repays open advances first, the rest becoming shares; any other suffix pays shares.
#include <algorithm>
#include <charconv>
#include <vector>

#include "ledger/coop_db.h"
#include "ledger/paybill_statement.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kTemplateHeader =
    "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\r\n";

constexpr const char* kFindPayeeSql =
    "SELECT id, open_advances_kes, shares_kes FROM farmers WHERE farmer_no = :fn LIMIT 1;";
constexpr const char* kInsertOpenSql =
    "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
    " tx_time, status) VALUES (:rc, :sp, :sn, :ah, :am, :tt, 'OPEN');";
constexpr const char* kInsertMatchedSql =
    "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
    " tx_time, status) VALUES (:rc, :sp, :sn, :ah, :am, :tt, 'MATCHED');";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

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

}  // namespace

namespace paybill {

StatementReader::StatementReader(std::string_view text) : rest_(text) {
  if (StartsWith(rest_, kByteOrderMark)) rest_.remove_prefix(kByteOrderMark.size());
}

bool StatementReader::Next(StatementReceipt& r) {
  std::string_view line;
  while (NextLine(line)) {
    const bool first_line = line_no_++ == 0;
    // A blank line splits into a single field, so it is passed over with the short ones.
    const size_t count = SplitStatementLine(line, fields_);
    if (count < 5) continue;
    r.receipt = UpperAscii(Trim(fields_[0]));
    if (first_line && (r.receipt.find("RECEIPT") != std::string::npos ||
                       r.receipt.find("REF") != std::string::npos))
      continue;
    const double amount = count > 5 ? ParseStatementAmount(fields_[5], digits_) : 0;
    if (r.receipt.empty() || !(amount > 0.009)) continue;
    r.time = Trim(fields_[1]);
    r.phone = TCoopDB::NormalizePhone(fields_[2]);
    r.name = Trim(fields_[3]);
    r.account = UpperAscii(Trim(fields_[4]));
    r.amount = TCoopDB::RoundMoney(amount);
    return true;
  }
  return false;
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

void ApplyPayment(TCoopDB& db, const Payee& payee, const PaymentSplit& split, LedgerTally& tally) {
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
  while (reader.Next(r)) {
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
    ApplyPayment(*this, payee, split, txn.tally());
    InsertReceipt(*this, kInsertMatchedSql, r);
    ++matched;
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
  ApplyPayment(*this, payee, split, txn.tally());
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
  WriteWholeFile(file_path, kTemplateHeader);
  return true;
}

}  // namespace zc
