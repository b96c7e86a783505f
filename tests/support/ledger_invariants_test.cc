// The checker behind the crash-safety test must see a half-applied posting, or a clean run
// proves nothing.
#include "support/ledger_invariants.h"

#include <gtest/gtest.h>

#include "ledger/coop_db.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

// A farmer registered with 100.00 shares, two deliveries, an advance and a payout between them.
void PostASmallSeason(TCoopDB& db) {
  int32_t id = 0;
  std::string error;
  ASSERT_TRUE(db.SaveFarmer("F1", "Farmer", "", "", "", 100, id, error)) << error;
  TWeighInRecord w;
  TInputAdvanceRecord a;
  TFarmerPayoutRecord p;
  ASSERT_TRUE(db.RecordWeighIn(id, "", "", "", "", 100, 0, 0, "", w, error)) << error;
  ASSERT_TRUE(db.IssueAdvance(id, "", "Seed", "", 50, a, error)) << error;
  ASSERT_TRUE(db.PayoutFarmer(id, "", "PAYREF1", 10, "", p, error)) << error;
  ASSERT_TRUE(db.RecordWeighIn(id, "", "", "", "", 20, 0, 0, "", w, error)) << error;
}

TEST(LedgerInvariants, ASoundLedgerHoldsAndEachHalfAppliedPostingIsReported) {
  const struct {
    const char* half_applied;  // what a posting cut in half would leave ("" for none)
    const char* rule;          // the rule that must report it
  } cases[] = {
      {"", nullptr},
      {"DELETE FROM weigh_ins WHERE id = (SELECT MAX(id) FROM weigh_ins);", "total_net_qty"},
      {"UPDATE farmers SET accrued_earnings_kes = accrued_earnings_kes + 0.01;",
       "accrued_earnings_kes"},
      {"DELETE FROM input_advances;", "open_advances_kes"},
      {"DELETE FROM farmer_payouts;", "accrued_earnings_kes"},
      {"UPDATE farmers SET shares_kes = 100;", "shares_kes"},
      {"INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, acct_hint, amount_kes,"
       " tx_time, status) VALUES ('QK1', '', '', 'F1', 5, '', 'MATCHED');",
       "shares_kes"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.path() + "ledger.sqlite3";
    {
      TCoopDB db(path);
      PostASmallSeason(db);
      if (*c.half_applied) {
        TCoopDB::WriteTransaction txn(db);
        db.Prepare(c.half_applied).Exec();
        txn.Commit();
      }
    }
    const auto broken = testing::LedgerInvariantViolations(path, {.initial_shares = 100});
    if (!c.rule) {
      EXPECT_EQ(broken, std::vector<std::string>());
      continue;
    }
    ASSERT_FALSE(broken.empty()) << c.half_applied;
    EXPECT_NE(broken.front().find(c.rule), std::string::npos) << broken.front();
  }
}

}  // namespace
}  // namespace zc
