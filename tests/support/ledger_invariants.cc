/*
 * Reads a ledger file through plain SQLite, without the ledger's own classes, and returns a
 * sentence for each rule it finds broken. Checks on the file, the document numbers and the
 * reversal links come first. Then the stored balances and the sums of the related rows are
 * gathered for each farmer in one map, and a last loop compares the two sides. That order is also
 * the order of the returned sentences. Broken rules are returned, while a file that cannot be
 * opened or read throws.
 */
#include "support/ledger_invariants.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace zc::testing {

namespace {

int64_t Hundredths(double value) { return std::llround(value * 100.0); }

class RawFile {
 public:
  explicit RawFile(const std::string& path) {
    // Opened without the create flag, so a wrong path is an error and not a new, empty ledger with
    // nothing to report.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a connection even when opening fails. The message must be read
      // before the close, and the close must happen here because a throwing constructor never
      // reaches the destructor.
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("Cannot open " + path + ": " + why);
    }
    // Waits up to five seconds for a lock held by another connection before a read fails as busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawFile() { sqlite3_close(db_); }
  // The object owns its connection; a copy would close it twice.
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Calls row(statement) for every row of the query.
  template <typename Row>
  void ForEach(const char* sql, Row row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("Cannot prepare ") + sql + ": " + sqlite3_errmsg(db_));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    sqlite3_finalize(stmt);
    // Anything but DONE means the rows stopped early. Without this check a partial read would pass
    // for a complete one and give wrong sums.
    if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string("Cannot read ") + sql + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  // A NULL column gives a null pointer, which must not reach std::string.
  return text ? reinterpret_cast<const char*>(text) : "";
}

// What a farmer's rows add up to, in hundredths.
struct FarmerSums {
  std::string farmer_no;
  int64_t total_net_qty = 0, accrued = 0, open_advances = 0, shares = 0;  // as stored
  int64_t tickets_qty = 0, tickets_credited = 0;
  int64_t payouts_gross = 0, payouts_recovered = 0, payouts_retained = 0, advances_issued = 0;
  int64_t paybill_shares = 0;
  int64_t advances_reversed = 0;  // the amounts of the farmer's reversed advances
};

}  // namespace

std::vector<std::string> LedgerInvariantViolations(const std::string& db_path,
                                                   const InvariantScope& scope) {
  std::vector<std::string> violations;
  RawFile file(db_path);

  // SQLite answers with a single row "ok", or with a row for each problem it finds.
  file.ForEach("PRAGMA integrity_check;", [&](sqlite3_stmt* s) {
    if (Text(s, 0) != "ok") violations.push_back("integrity_check: " + Text(s, 0));
  });
  file.ForEach("PRAGMA foreign_key_check;", [&](sqlite3_stmt* s) {
    // Column 0 is the table that holds the row, column 1 its rowid.
    violations.push_back("row " + Text(s, 1) + " of " + Text(s, 0) + " points at a missing farmer");
  });
  for (const char* sql :
       {"SELECT ticket_no, COUNT(*) FROM weigh_ins GROUP BY ticket_no HAVING COUNT(*) > 1;",
        "SELECT voucher_no, COUNT(*) FROM input_advances GROUP BY voucher_no HAVING COUNT(*) > 1;",
        "SELECT voucher_no, COUNT(*) FROM farmer_payouts GROUP BY voucher_no HAVING COUNT(*) > 1;"})
    file.ForEach(sql, [&](sqlite3_stmt* s) {
      violations.push_back("number " + Text(s, 0) + " is used " + Text(s, 1) + " times");
    });

  // A reversal mirrors its original: same farmer, quantities and amounts negated. Only a
  // reversal has a negative quantity or amount, and every reversal is linked.
  for (const char* sql :
       {"SELECT r.id FROM ledger_reversals r LEFT JOIN weigh_ins o ON o.id = r.original_id"
        " LEFT JOIN weigh_ins v ON v.id = r.reversal_id WHERE r.kind = 'weigh_in' AND"
        " (o.id IS NULL OR v.id IS NULL OR o.farmer_id <> v.farmer_id"
        " OR ROUND(o.net_qty * 100) <> -ROUND(v.net_qty * 100)"
        " OR ROUND(o.gross_value_kes * 100) <> -ROUND(v.gross_value_kes * 100)"
        " OR ROUND(o.levy_kes * 100) <> -ROUND(v.levy_kes * 100)"
        " OR ROUND(o.net_credited_kes * 100) <> -ROUND(v.net_credited_kes * 100));",
        "SELECT r.id FROM ledger_reversals r LEFT JOIN input_advances o ON o.id = r.original_id"
        " LEFT JOIN input_advances v ON v.id = r.reversal_id WHERE r.kind = 'advance' AND"
        " (o.id IS NULL OR v.id IS NULL OR o.farmer_id <> v.farmer_id"
        " OR ROUND(o.amount_kes * 100) <> -ROUND(v.amount_kes * 100));"})
    file.ForEach(sql, [&](sqlite3_stmt* s) {
      // The outer joins keep links whose original or reversal row is gone, so those are reported
      // here as well.
      violations.push_back("reversal link " + Text(s, 0) + " does not mirror its original");
    });
  // The queries above start from the links and cannot see a reversal that has none; these start
  // from the negative rows.
  for (const char* sql :
       {"SELECT ticket_no FROM weigh_ins w WHERE net_qty < 0 AND NOT EXISTS (SELECT 1 FROM"
        " ledger_reversals r WHERE r.kind = 'weigh_in' AND r.reversal_id = w.id);",
        "SELECT voucher_no FROM input_advances a WHERE amount_kes < 0 AND NOT EXISTS (SELECT 1"
        " FROM ledger_reversals r WHERE r.kind = 'advance' AND r.reversal_id = a.id);"})
    file.ForEach(sql, [&](sqlite3_stmt* s) {
      violations.push_back("reversal " + Text(s, 0) + " is not linked to its original");
    });

  std::map<int64_t, FarmerSums> farmers;
  file.ForEach(
      "SELECT id, farmer_no, total_net_qty, accrued_earnings_kes, open_advances_kes, shares_kes"
      " FROM farmers;",
      [&](sqlite3_stmt* s) {
        // Indexing creates a missing entry. Rows whose farmer does not exist therefore collect
        // under an entry with zero balances and an empty number, and are still compared.
        FarmerSums& f = farmers[sqlite3_column_int64(s, 0)];
        f.farmer_no = Text(s, 1);
        f.total_net_qty = Hundredths(sqlite3_column_double(s, 2));
        f.accrued = Hundredths(sqlite3_column_double(s, 3));
        f.open_advances = Hundredths(sqlite3_column_double(s, 4));
        f.shares = Hundredths(sqlite3_column_double(s, 5));
      });
  file.ForEach("SELECT farmer_id, net_qty, net_credited_kes FROM weigh_ins;", [&](sqlite3_stmt* s) {
    FarmerSums& f = farmers[sqlite3_column_int64(s, 0)];
    // Each row is rounded before it is added, so the sums are whole numbers and gather no
    // floating-point error, however many rows there are.
    f.tickets_qty += Hundredths(sqlite3_column_double(s, 1));
    f.tickets_credited += Hundredths(sqlite3_column_double(s, 2));
  });
  file.ForEach("SELECT farmer_id, amount_kes FROM input_advances;", [&](sqlite3_stmt* s) {
    farmers[sqlite3_column_int64(s, 0)].advances_issued += Hundredths(sqlite3_column_double(s, 1));
  });
  file.ForEach(
      "SELECT o.farmer_id, o.amount_kes FROM ledger_reversals r JOIN input_advances o"
      " ON o.id = r.original_id WHERE r.kind = 'advance';",
      [&](sqlite3_stmt* s) {
        // Takes the amount of the original advance, not of its reversal, so this sum counts
        // upwards while advances_issued nets the two to zero.
        farmers[sqlite3_column_int64(s, 0)].advances_reversed +=
            Hundredths(sqlite3_column_double(s, 1));
      });
  file.ForEach(
      "SELECT farmer_id, gross_accrued_kes, advances_recovered_kes, share_retained_kes"
      " FROM farmer_payouts;",
      [&](sqlite3_stmt* s) {
        FarmerSums& f = farmers[sqlite3_column_int64(s, 0)];
        f.payouts_gross += Hundredths(sqlite3_column_double(s, 1));
        f.payouts_recovered += Hundredths(sqlite3_column_double(s, 2));
        f.payouts_retained += Hundredths(sqlite3_column_double(s, 3));
      });
  file.ForEach(
      "SELECT f.id, m.amount_kes FROM mpesa_unmatched m JOIN farmers f ON f.farmer_no = m.acct_hint"
      " WHERE m.status = 'MATCHED';",
      [&](sqlite3_stmt* s) {
        // The inner join drops matched receipts whose account reference is no farmer's number;
        // they count towards nobody's shares.
        farmers[sqlite3_column_int64(s, 0)].paybill_shares += Hundredths(sqlite3_column_double(s, 1));
      });

  const auto check = [&](const FarmerSums& f, const char* rule, int64_t stored, int64_t rows) {
    if (stored != rows)
      violations.push_back("farmer " + f.farmer_no + ": " + rule + " is " +
                           std::to_string(stored) + " hundredths, its rows give " +
                           std::to_string(rows));
  };
  for (const auto& [id, f] : farmers) {
    check(f, "total_net_qty", f.total_net_qty, f.tickets_qty);
    // Reversing an advance that a payout had already checked off credits the recovered part
    // back to the accrued earnings, at most the reversed amounts; the open advances then fell
    // by that much less than the reversed amounts.
    const int64_t credited_back = f.accrued + f.payouts_gross - f.tickets_credited;
    // An advance of 50.00 recovered by a payout and then reversed gives credited_back 5000 and
    // advances_reversed 5000, so all 5000 is explained. The open advances are then 0 issued - 5000
    // recovered + 5000 = 0. With nothing reversed the limit is 0, and a single stray hundredth is
    // reported. A negative difference also counts as 0, so missing earnings are reported in full.
    const int64_t explained = std::clamp<int64_t>(credited_back, 0, f.advances_reversed);
    check(f, "accrued_earnings_kes + payouts' gross_accrued_kes - advances credited back",
          f.accrued + f.payouts_gross - explained, f.tickets_credited);
    // Uses the same explained amount as the rule above, so money credited back must fit both
    // balances.
    if (!scope.paybill_repayments)
      check(f, "open_advances_kes", f.open_advances,
            f.advances_issued - f.payouts_recovered + explained);
    if (scope.initial_shares)
      check(f, "shares_kes", f.shares,
            Hundredths(*scope.initial_shares) + f.payouts_retained + f.paybill_shares);
  }
  return violations;
}

}  // namespace zc::testing
