#include "headoffice/head_office_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ledger/shipped_rows.h"
#include "platform/postgres.h"
#include "support/private_postgres.h"

namespace zc {
namespace {

class HeadOfficeSchemaTest : public ::testing::Test {
 protected:
  const std::string url_ = testing::NewSharedDatabase();
};

TEST_F(HeadOfficeSchemaTest, ProgramsMigratingAtOnceEachEndAtTheLatestVersionOnce) {
  const int latest = HeadOfficeMigrations().back().version;
  std::vector<int> versions(4);
  std::vector<std::thread> programs;
  for (int& version : versions) {
    programs.emplace_back([&] {
      PgConnection connection(url_);
      version = MigrateHeadOffice(connection);
    });
  }
  for (std::thread& program : programs) program.join();
  for (int version : versions) EXPECT_EQ(version, latest);
  PgConnection connection(url_);
  EXPECT_EQ(connection.Query("SELECT COUNT(*) FROM schema_migrations").Int(0, 0),
            static_cast<int64_t>(HeadOfficeMigrations().size()));
  EXPECT_EQ(MigrateHeadOffice(connection), latest);
}

// The head office's tables must keep pace with what the centres ship: every shipped column with a
// matching type, money to the cent.
TEST_F(HeadOfficeSchemaTest, EveryShippedColumnHasAHeadOfficeColumnOfItsKind) {
  PgConnection connection(url_);
  MigrateHeadOffice(connection);
  for (const TShippedTable& table : ShippedTableColumns()) {
    const PgResult result = connection.Query(
        "SELECT column_name, data_type, COALESCE(numeric_scale, -1) FROM information_schema.columns"
        " WHERE table_schema = 'public' AND table_name = $1 ORDER BY ordinal_position",
        {table.name});
    ASSERT_EQ(result.Rows(), static_cast<int>(table.columns.size()) + 3) << table.name;
    EXPECT_EQ(result.Text(0, 0), "centre_code");
    EXPECT_EQ(result.Text(1, 0), "epoch");
    EXPECT_EQ(result.Text(2, 0), "id");
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const int row = static_cast<int>(i) + 3;
      const TShippedColumn& column = table.columns[i];
      EXPECT_EQ(result.Text(row, 0), column.name) << table.name;
      const std::string type = result.Text(row, 1);
      switch (column.kind) {
        case ShippedKind::kInteger: EXPECT_EQ(type, "bigint") << column.name; break;
        case ShippedKind::kText: EXPECT_EQ(type, "text") << column.name; break;
        case ShippedKind::kMoney:
          EXPECT_EQ(type, "numeric") << column.name;
          EXPECT_EQ(result.Text(row, 2), "2") << column.name;
          break;
        case ShippedKind::kQuantity:
          EXPECT_EQ(type, "numeric") << column.name;
          EXPECT_EQ(result.Text(row, 2), "-1") << column.name;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace zc
