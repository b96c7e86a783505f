/*
 * Checks that saving a farmer cleans the input, registers a new number, updates an existing one
 * and refuses bad data without writing. All tests go through one Save helper and then read the
 * stored columns back with SQL. The farmer number in its normalised form decides between insert
 * and update, and shares are taken only at the first registration.
 */
#include <gtest/gtest.h>

#include "ledger/coop_db.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using testing::LedgerTest;

class FarmersTest : public LedgerTest {
 protected:
  // Route and bank texts carry stray spaces in each call, so the trimming is put to work without
  // extra arguments.
  bool Save(const char* no, const char* name, double shares, int32_t& id, std::string& error,
            const char* phone = "0712 345 678") {
    return db_.SaveFarmer({.farmer_no = no,
                           .full_name = name,
                           .phone = phone,
                           .route_zone = "  Kiambu Route ",
                           .bank_mpesa_info = " Equity 0123 ",
                           .initial_shares_kes = shares},
                          id, error);
  }
};

TEST_F(FarmersTest, RegistersWithNormalisedNumberPhoneAndTrimmedTexts) {
  int32_t id = 0;
  std::string error;
  ASSERT_TRUE(Save("f-0104", "  Wanjiru Kamau ", -10, id, error)) << error;
  // The number is stored in capitals without its hyphen, and the id handed back is that of the
  // stored row.
  EXPECT_EQ(id, QueryInt("SELECT id AS v FROM farmers WHERE farmer_no = 'F0104';"));
  EXPECT_EQ(QueryText("SELECT full_name AS v FROM farmers;"), "Wanjiru Kamau");
  EXPECT_EQ(QueryText("SELECT phone AS v FROM farmers;"), "+254712345678");
  EXPECT_EQ(QueryText("SELECT route_zone AS v FROM farmers;"), "Kiambu Route");
  EXPECT_EQ(QueryText("SELECT bank_mpesa_info AS v FROM farmers;"), "Equity 0123");
  EXPECT_EQ(QueryReal("SELECT shares_kes AS v FROM farmers;"), 0);  // negative shares become 0
  // Nineteen characters is the length of a timestamp such as 2026-01-05 08:00:00.
  EXPECT_EQ(QueryText("SELECT created_at AS v FROM farmers;").size(), 19u);
}

TEST_F(FarmersTest, SavingAnExistingNumberUpdatesIdentityOnly) {
  int32_t first = 0, second = 0;
  std::string error;
  ASSERT_TRUE(Save("F0104", "Old Name", 1500.555, first, error));
  const std::string created = QueryText("SELECT created_at AS v FROM farmers;");
  // The trailing space is dropped, so this is the same farmer. An empty phone is accepted and
  // clears the old one, while the 5000 is ignored.
  ASSERT_TRUE(Save("F0104 ", "New Name", 5000, second, error, ""));
  EXPECT_EQ(second, first);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM farmers;"), 1);
  EXPECT_EQ(QueryText("SELECT full_name AS v FROM farmers;"), "New Name");
  EXPECT_EQ(QueryText("SELECT phone AS v FROM farmers;"), "");
  // The first amount, 1500.555, was rounded to cents on registration.
  EXPECT_EQ(QueryReal("SELECT shares_kes AS v FROM farmers;"), 1500.56);
  EXPECT_EQ(QueryText("SELECT created_at AS v FROM farmers;"), created);
  ExpectTotalsMatchTables();
}

TEST_F(FarmersTest, RefusalsComeInOrderAndWriteNothing) {
  // The first row is wrong in both number and name, and the number's message must win. "---" has
  // nothing left once its hyphens are dropped. Infinity gets the same refusal as a finite amount
  // that is too large.
  const struct {
    const char* no;
    const char* name;
    double shares;
    const char* error;
  } cases[] = {
      {"7", "   ", 0, "Please enter a valid Farmer Number (e.g. F0104)."},
      {"---", "Name", 0, "Please enter a valid Farmer Number (e.g. F0104)."},
      {"F0104", " \t ", 0, "Farmer full name is required."},
      {"F0104", "Name", 1e13, kNumberOutOfRange},
      {"F0104", "Name", std::numeric_limits<double>::infinity(), kNumberOutOfRange},
  };
  for (const auto& c : cases) {
    // The 99 shows that a refusal resets the id to 0, so a caller cannot go on with an old one.
    int32_t id = 99;
    std::string error;
    EXPECT_FALSE(Save(c.no, c.name, c.shares, id, error)) << c.no;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(id, 0);
  }
  EXPECT_EQ(QueryInt("SELECT COUNT(*) AS v FROM farmers;"), 0);
  int32_t id = 0;
  std::string error;
  // F1 marks the lower limit of length: the single character 7 was refused above.
  EXPECT_TRUE(Save("F1", "Two characters are enough", 0, id, error));
}

}  // namespace
}  // namespace zc
