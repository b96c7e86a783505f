// Document numbers ("WGH-2026-0001") and the duplicate-reference guard.
#include <cstdio>

#include "ledger/coop_db.h"
#include "platform/local_time.h"

namespace zc {

std::string TCoopDB::NextDocumentNo(std::string_view prefix, std::string_view table,
                                     std::string_view column) {
  // The running tally holds the row counts of the three numbered tables, so numbering costs no
  // scan; any other table is counted.
  const LedgerTally& tally = Tally();
  int64_t n;
  if (table == "weigh_ins") {
    n = tally.weigh_ins;
  } else if (table == "input_advances") {
    n = tally.advances;
  } else if (table == "farmer_payouts") {
    n = tally.payouts;
  } else {
    n = OpenQuery("SELECT COUNT(*) AS cnt FROM " + std::string(table) + ";").Int("cnt");
  }
  const std::string year = LocalYear();
  // Table and column are fixed names from the callers, never user input.
  const std::string taken_sql = "SELECT COUNT(*) AS cnt FROM " + std::string(table) + " WHERE " +
                                std::string(column) + " = :c;";
  for (++n;; ++n) {
    char number[32];
    std::snprintf(number, sizeof number, "%.4lld", static_cast<long long>(n));
    const std::string candidate = std::string(prefix) + "-" + year + "-" + number;
    Query taken = Prepare(taken_sql);
    taken.Bind(":c", candidate).Next();
    if (taken.Int("cnt") == 0) return candidate;
  }
}

bool TCoopDB::FindReferenceUse(std::string_view reference, std::string& location) {
  location.clear();
  if (reference.empty()) return false;
  struct Place {
    const char* sql;
    const char* column;
    const char* label;
  };
  static constexpr Place kPlaces[] = {
      {"SELECT voucher_no FROM input_advances WHERE UPPER(ref_code) = :r LIMIT 1;", "voucher_no", ""},
      {"SELECT voucher_no FROM farmer_payouts WHERE UPPER(ref_code) = :r LIMIT 1;", "voucher_no", ""},
      {"SELECT ref_code FROM mpesa_unmatched WHERE UPPER(ref_code) = :r LIMIT 1;", "ref_code",
       "M-Pesa-"},
  };
  for (const Place& place : kPlaces) {
    Query q = Prepare(place.sql);
    if (q.Bind(":r", reference).Next()) {
      location = place.label + q.Text(place.column);
      return true;
    }
  }
  return false;
}

}  // namespace zc
