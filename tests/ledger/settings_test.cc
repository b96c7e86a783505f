/*
 * Exercises the co-op's settings as one row that is seeded on first start, loaded as a whole
 * record, edited in memory and saved back as a whole. A second connection to the same file shows
 * what was really stored, and that an open connection notices edits made elsewhere. Direct SQL
 * looks at the row, or removes it, where loading alone would not tell the cases apart.
 */
#include <gtest/gtest.h>

#include "ledger/coop_db.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

class SettingsTest : public LedgerTest {};

TEST_F(SettingsTest, FirstStartStoresTheSeedRecord) {
  const TCoopSettings s = db_.LoadSettings();
  EXPECT_EQ(s.coop_name, "Our Farmers Co-operative Society");
  EXPECT_EQ(s.coop_type, "dairy_coop");
  EXPECT_EQ(s.address_line, "P.O. Box 100, Kenya");
  EXPECT_EQ(s.coop_reg_info, "Co-op Reg: CS/0000 | Agricultural Buying Center");
  EXPECT_EQ(s.paybill_bank_info,
            "Co-op Paybill: Account = FarmerNo (Shares) or FarmerNo-ADV (Store)");
  EXPECT_EQ(s.receipt_footer,
            "Verified Scale Weigh-In \xE2\x80\x94 Retain Ticket for Monthly Co-op Statement");
  EXPECT_NE(s.phone_email.find(" | "), std::string::npos);
  EXPECT_EQ(s.phone_email.rfind("+254", 0), 0u);
  EXPECT_EQ(s.logo_data_uri, "");
  EXPECT_EQ(s.quality_metric_label, "Lactometer \xC2\xB0LR / Alcohol Test");
  EXPECT_EQ(s.base_rate_kes, 50);
  EXPECT_EQ(s.levy_per_unit_kes, 3);
  EXPECT_EQ(s.max_advance_pct, 75);
  EXPECT_EQ(s.brand_color, "#15803d");
  EXPECT_EQ(s.sign3_title, "Management Committee Chair");
  // The stored row holds the seed record, not the literal first insert.
  EXPECT_EQ(QueryText("SELECT levy_label AS v FROM coop_settings;"), "Chilling & Transport Levy");
}

// Opening the file again runs the start-up path over a row that exists; seeding there would bring
// back the default name and lose the co-op's own.
TEST_F(SettingsTest, AnExistingRowIsNeverReseeded) {
  TCoopSettings s = db_.LoadSettings();
  s.coop_name = "Kiambu Dairy";
  std::string error;
  ASSERT_TRUE(db_.SaveSettings(s, error));
  TCoopDB reopened(path_);
  EXPECT_EQ(reopened.LoadSettings().coop_name, "Kiambu Dairy");
}

// A preset replaces the trade-specific fields, such as produce, rate, levy and sign titles, in the
// caller's record. Name, logo and address must come through untouched, since they belong to the
// co-op and not to its trade.
TEST_F(SettingsTest, PresetsSetTheirFieldsAndKeepTheCoopsOwn) {
  TCoopSettings s = db_.LoadSettings();
  s.coop_name = "Othaya FCS";
  s.logo_data_uri = "data:image/png;base64,AAA";
  // The key is matched without regard to case or surrounding blanks.
  TCoopDB::ApplyCoopPreset("  COFFEE_FACTORY ", s);
  EXPECT_EQ(s.coop_type, "coffee_factory");
  EXPECT_EQ(s.produce_name, "Red Cherry");
  EXPECT_EQ(s.unit_short, "Kg");
  EXPECT_EQ(s.base_rate_kes, 85);
  EXPECT_EQ(s.levy_per_unit_kes, 5);
  EXPECT_EQ(s.max_advance_pct, 70);
  EXPECT_EQ(s.brand_color, "#9a3412");
  EXPECT_EQ(s.sign2_title, "Factory Secretary-Manager");
  EXPECT_EQ(s.coop_name, "Othaya FCS");
  EXPECT_EQ(s.logo_data_uri, "data:image/png;base64,AAA");
  EXPECT_EQ(s.address_line, "P.O. Box 100, Kenya");

  // An empty key and the unknown "bakery" both fall back to the dairy preset. The rows are applied
  // one after another to the same record, so each must overwrite what the one before it set: the
  // last row follows a dairy record, but the empty key has to undo the values of "horti_pack".
  const struct {
    const char* key;
    const char* type;
    const char* produce;
    const char* metric;
    double rate;
  } presets[] = {
      {"tea_center", "tea_center", "Green Tea Leaf", "2-Leaves-&-Bud %", 26},
      {"grain_silo", "grain_silo", "Dry Grain", "Grain Moisture %", 42},
      {"horti_pack", "horti_pack", "Export Produce", "Dry-Matter / Export Size", 95},
      {"", "dairy_coop", "Raw Milk", "Lactometer \xC2\xB0LR / Alcohol Test", 50},
      {"bakery", "dairy_coop", "Raw Milk", "Lactometer \xC2\xB0LR / Alcohol Test", 50},
  };
  for (const auto& p : presets) {
    TCoopDB::ApplyCoopPreset(p.key, s);
    EXPECT_EQ(s.coop_type, p.type) << p.key;
    EXPECT_EQ(s.produce_name, p.produce) << p.key;
    EXPECT_EQ(s.quality_metric_label, p.metric) << p.key;
    EXPECT_EQ(s.base_rate_kes, p.rate) << p.key;
  }
}

// The first failing rule gives the message. Row one breaks the name, rate and percentage rules
// together and reports the name; row two has a valid name and reports the rate, although 200
// percent is wrong too. The range check comes after these, and the values 100.5 and -0.5 lie just
// outside the accepted 0 to 100.
TEST_F(SettingsTest, SaveValidatesInOrderAndWritesNothingWhenRefused) {
  const struct {
    const char* name;
    double rate, levy, pct;
    const char* error;
  } cases[] = {
      {"   ", 0, 0, 200, "Co-operative or Buying Center name cannot be empty."},
      {"Coop", 0, 0, 200, "Base buying rate per unit must be greater than zero."},
      {"Coop", 50, 0, 100.5, "Maximum Input Advance percentage must be between 0% and 100%."},
      {"Coop", 50, 0, -0.5, "Maximum Input Advance percentage must be between 0% and 100%."},
      {"Coop", 1e13, 0, 50, kNumberOutOfRange},
      {"Coop", 50, 1e300, 50, kNumberOutOfRange},
  };
  for (const auto& c : cases) {
    // Loading afresh gives every row a valid record in which only the four fields below differ.
    TCoopSettings s = db_.LoadSettings();
    s.coop_name = c.name;
    s.base_rate_kes = c.rate;
    s.levy_per_unit_kes = c.levy;
    s.max_advance_pct = c.pct;
    std::string error;
    EXPECT_FALSE(db_.SaveSettings(s, error));
    EXPECT_EQ(error, c.error);
  }
  // Reading the table itself shows that no refused name was stored.
  EXPECT_EQ(QueryText("SELECT coop_name AS v FROM coop_settings;"),
            "Our Farmers Co-operative Society");
}

// Not every odd value is refused: a negative levy is stored as 0, and exactly 100 percent is
// allowed. The logo keeps its trailing newline, while the tagline loses its blanks and tab.
TEST_F(SettingsTest, SaveTrimsTextsRoundsRatesAndKeepsTheLogoAsGiven) {
  TCoopSettings s = db_.LoadSettings();
  s.tagline = "  Fresh milk daily \t";
  s.logo_data_uri = "data:image/png;base64,AAA\n";
  s.levy_per_unit_kes = -2;
  s.max_advance_pct = 100;
  // 48.125 is exact in binary, so it is a true tie between two cents; it is stored as 48.12, not
  // 48.13.
  s.base_rate_kes = 48.125;
  std::string error;
  ASSERT_TRUE(db_.SaveSettings(s, error)) << error;
  TCoopDB reopened(path_);  // read from the file, not the cache
  const TCoopSettings stored = reopened.LoadSettings();
  EXPECT_EQ(stored.tagline, "Fresh milk daily");
  EXPECT_EQ(stored.logo_data_uri, "data:image/png;base64,AAA\n");
  EXPECT_EQ(stored.levy_per_unit_kes, 0);
  EXPECT_EQ(stored.max_advance_pct, 100);
  EXPECT_EQ(stored.base_rate_kes, 48.12);
  // The saving connection must also return the rounded rate, not the 48.125 it was handed.
  EXPECT_EQ(db_.LoadSettings().base_rate_kes, 48.12);
}

TEST_F(SettingsTest, ChangesMadeByAnotherConnectionAreSeen) {
  // Loading before the other connection writes matters: db_ has then already seen 50, and the last
  // check fails if it goes on serving that.
  ASSERT_EQ(db_.LoadSettings().base_rate_kes, 50);
  {
    TCoopDB other(path_);
    TCoopSettings s = other.LoadSettings();
    s.base_rate_kes = 61;
    std::string error;
    ASSERT_TRUE(other.SaveSettings(s, error));
  }
  EXPECT_EQ(db_.LoadSettings().base_rate_kes, 61);
}

// With no row to read, the load gives a blank name and a zero rate instead of the seed values.
TEST_F(SettingsTest, AnEmptyTableLoadsAClearedRecord) {
  {
    TCoopDB other(path_);
    TCoopDB::WriteTransaction txn(other);
    other.Prepare("DELETE FROM coop_settings;").Exec();
    txn.Commit();
  }
  const TCoopSettings s = db_.LoadSettings();
  EXPECT_EQ(s.coop_name, "");
  EXPECT_EQ(s.base_rate_kes, 0);
}

// A first start that fails (or is killed) after the placeholder row was inserted but before the
// seed record was written over it must leave no row: the next start then seeds properly instead
// of keeping the placeholders ("Grader", "Chilling Levy", an empty footer) for good.
TEST_F(SettingsTest, AFirstStartCutShortLeavesNoPlaceholderRow) {
  {
    TCoopDB other(path_);
    TCoopDB::WriteTransaction txn(other);
    other.Prepare("DELETE FROM coop_settings;").Exec();
    txn.Commit();
  }
  // The failure also applies to connections opened later, which is needed because the constructor
  // below opens its own.
  InjectFailure("UPDATE", "coop_settings");
  EXPECT_THROW(TCoopDB{path_}, SqliteError);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM coop_settings;"), 0);
  // This must come before the restart, whose seeding runs the same update.
  RemoveInjectedFailure();
  TCoopDB restarted(path_);
  EXPECT_EQ(restarted.LoadSettings().sign1_title, "Cooler Milk Grader");
  EXPECT_EQ(restarted.LoadSettings().levy_label, "Chilling & Transport Levy");
}

}  // namespace
}  // namespace zc
