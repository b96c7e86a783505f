// Checks a ledger file, opened directly while no server uses it, against the rules every
// committed operation keeps: the file is sound, document numbers are unique, and each farmer's
// running balances equal what its rows add up to. Money and quantities are compared in
// hundredths. For tests and soak runs; one call at a time per file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zc::testing {

// Which rules a ledger can be held to.
struct InvariantScope {
  // Paybill money may have repaid advances: such a repayment lowers open advances without a row
  // that says by how much, so the open-advances rule is not checked.
  bool paybill_repayments = false;
  // Every farmer was registered with this share capital: the shares rule is checked.
  std::optional<double> initial_shares;
};

// Every broken rule, one sentence each; empty when the ledger holds:
//   - PRAGMA integrity_check is "ok" and no row points at a missing farmer;
//   - ticket and voucher numbers are unique;
//   - each ledger_reversals link joins two rows of one farmer, the second the first negated,
//     and every row with a negative quantity or amount is such a linked reversal;
//   - total_net_qty is the sum of the farmer's tickets' net_qty (reversals included);
//   - accrued_earnings_kes plus the payouts' gross_accrued_kes is the sum of the tickets'
//     net_credited_kes plus what advance reversals credited back (at most the reversed amounts);
//   - open_advances_kes is the advances issued (reversals negative) less the advances recovered
//     by payouts plus that credited back;
//   - shares_kes is the initial share capital plus the payouts' share_retained_kes plus the
//     matched paybill receipts whose account reference is the farmer number.
std::vector<std::string> LedgerInvariantViolations(const std::string& db_path,
                                                   const InvariantScope& scope = {});

}  // namespace zc::testing
