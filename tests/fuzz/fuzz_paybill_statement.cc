// The paybill statement reader and the account-reference grammar on arbitrary bytes: every
// receipt it yields is one of the rows it counted, is trimmed and upper-cased, carries an amount
// in the ledger's range rounded to the cent, and its account parses to a farmer number of letters
// and digits only.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ledger/coop_db.h"
#include "ledger/paybill_statement.h"
#include "platform/text.h"

namespace {

bool IsCode(std::string_view code) {
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void CheckAccount(std::string_view account) {
  const zc::paybill::AccountReference ref = zc::paybill::ParseAccountReference(account);
  ZC_FUZZ_CHECK(IsCode(ref.farmer_no), "a farmer number holds letters and digits only");
  ZC_FUZZ_CHECK(!ref.to_advances || account.find('-') != std::string_view::npos,
                "only a suffix sends money to the advances");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text)
    if (c == '\r' || c == '\n') ++lines;

  zc::paybill::StatementReader reader(text);
  zc::paybill::StatementReceipt r;
  size_t receipts = 0;
  while (reader.Next(r)) {
    ZC_FUZZ_CHECK(++receipts <= lines, "at most one receipt per line");
    ZC_FUZZ_CHECK(receipts <= reader.rows(), "every receipt is a counted row");
    ZC_FUZZ_CHECK(!r.receipt.empty(), "a receipt has a code");
    ZC_FUZZ_CHECK(r.receipt == zc::UpperAscii(zc::Trim(r.receipt)), "receipt trimmed, upper-cased");
    ZC_FUZZ_CHECK(r.account == zc::UpperAscii(zc::Trim(r.account)), "account trimmed, upper-cased");
    ZC_FUZZ_CHECK(r.name == zc::Trim(r.name) && r.time == zc::Trim(r.time), "texts trimmed");
    ZC_FUZZ_CHECK(r.amount > 0.009 && zc::IsLedgerNumber(r.amount), "amount positive, in range");
    ZC_FUZZ_CHECK(r.amount == zc::TCoopDB::RoundMoney(r.amount), "amount rounded to the cent");
    CheckAccount(r.account);
  }
  CheckAccount(zc::UpperAscii(zc::Trim(text)));
  return 0;
}
