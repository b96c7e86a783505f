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
  ASSERT_TRUE(db.SaveFarmer({.farmer_no = "F1", .full_name = "Farmer", .initial_shares_kes = 100},
                            id, error))
      << error;
  TWeighInRecord w;
  TInputAdvanceRecord a;
  TFarmerPayoutRecord p;
  ASSERT_TRUE(db.RecordWeighIn({.farmer_id = id, .gross_weight = 100}, w, error)) << error;
  ASSERT_TRUE(
      db.IssueAdvance({.farmer_id = id, .item_summary = "Seed", .amount_kes = 50}, a, error))
      << error;
  ASSERT_TRUE(
      db.PayoutFarmer({.farmer_id = id, .ref_code = "PAYREF1", .share_retain_kes = 10}, p, error))
      << error;
  // Delivered after the payout, so the season ends with paid-out and still accrued earnings, and
  // the accrued rule has both to add up.
  ASSERT_TRUE(db.RecordWeighIn({.farmer_id = id, .gross_weight = 20}, w, error)) << error;
}

TEST(LedgerInvariants, ASoundLedgerHoldsAndEachHalfAppliedPostingIsReported) {
  // Each case damages one side of one rule. Setting the shares to 100 leaves 10000 hundredths
  // stored, while the rows give 10000 initial + 1000 retained by the payout = 11000. Deleting the
  // advance leaves 0 stored against 0 issued - 5000 recovered = -5000.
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
      // The inner scope closes the ledger before the checker opens the same file.
      TCoopDB db(path);
      PostASmallSeason(db);
      // The first case has no damage and proves that a sound season gives no false report.
      if (*c.half_applied) {
        TCoopDB::WriteTransaction txn(db);
        db.Prepare(c.half_applied).Exec();
        txn.Commit();
      }
    }
    const auto broken = testing::LedgerInvariantViolations(path, {.initial_shares = 100});
    if (!c.rule) {
      // Comparing with an empty list, not just testing for emptiness, prints the unexpected
      // sentences when it fails.
      EXPECT_EQ(broken, std::vector<std::string>());
      continue;
    }
    // Must be fatal: front() on an empty list is undefined.
    ASSERT_FALSE(broken.empty()) << c.half_applied;
    // Only the first sentence is examined, so a case must name the rule that the checker reaches
    // first.
    EXPECT_NE(broken.front().find(c.rule), std::string::npos) << broken.front();
  }
}

// The season above, then the second delivery and the advance (already checked off by the
// payout, so it is credited back) are reversed.
void PostASeasonWithReversals(TCoopDB& db) {
  PostASmallSeason(db);
  // Takes the highest ticket number as the second delivery, so this must run before the reversal
  // adds a ticket of its own.
  const std::string delivery = db.OpenQuery("SELECT MAX(ticket_no) AS v FROM weigh_ins;").Text("v");
  const std::string advance = db.OpenQuery("SELECT voucher_no AS v FROM input_advances;").Text("v");
  TWeighInRecord w;
  TInputAdvanceRecord a;
  double credited_back = 0;
  std::string error;
  ASSERT_TRUE(db.ReverseWeighIn(delivery, "Scale misread", w, error)) << error;
  ASSERT_TRUE(db.ReverseAdvance(advance, "Wrong farmer", a, credited_back, error)) << error;
  // The full 50 comes back only if the payout had recovered the whole advance; the cases below
  // build on that.
  ASSERT_EQ(credited_back, 50);
}

TEST(LedgerInvariants, ReversalsHoldAndAnUnlinkedOrUnmirroredReversalIsReported) {
  // Removing a weigh-in link leaves every sum intact, so only the link rule can notice. Raising
  // the open advances by 50 stores 5000 hundredths, while the rows give 0 issued - 5000 recovered
  // + 5000 credited back = 0. Removing the advance link also upsets the accrued rule, as nothing
  // explains the credit any more, but the missing link is reported first.
  const struct {
    const char* broken;
    const char* rule;
  } cases[] = {
      {"", nullptr},
      {"DELETE FROM ledger_reversals WHERE kind = 'weigh_in';", "is not linked"},
      {"UPDATE weigh_ins SET levy_kes = levy_kes - 1 WHERE net_qty < 0;", "does not mirror"},
      {"UPDATE farmers SET open_advances_kes = open_advances_kes + 50;", "open_advances_kes"},
      {"DELETE FROM ledger_reversals WHERE kind = 'advance';", "is not linked"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.path() + "ledger.sqlite3";
    {
      TCoopDB db(path);
      PostASeasonWithReversals(db);
      if (*c.broken) {
        TCoopDB::WriteTransaction txn(db);
        db.Prepare(c.broken).Exec();
        txn.Commit();
      }
    }
    const auto broken = testing::LedgerInvariantViolations(path, {.initial_shares = 100});
    if (!c.rule) {
      EXPECT_EQ(broken, std::vector<std::string>());
      continue;
    }
    ASSERT_FALSE(broken.empty()) << c.broken;
    EXPECT_NE(broken.front().find(c.rule), std::string::npos) << broken.front();
  }
}

}  // namespace
}  // namespace zc
