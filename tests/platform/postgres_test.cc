#include "platform/postgres.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/private_postgres.h"

namespace zc {
namespace {

using Clock = std::chrono::steady_clock;

class PostgresTest : public ::testing::Test {
 protected:
  const std::string url_ = testing::NewSharedDatabase();
};

TEST_F(PostgresTest, ValuesTravelAsParametersAndComeBackUnchanged) {
  PgConnection connection(url_);
  const std::string hostile = "x'); DROP TABLE t; --\n\"é\"";
  const PgResult result =
      connection.Query("SELECT $1::text, $2::text IS NULL, $3::numeric(14,2) + 0.01",
                       {hostile, std::nullopt, "1234.49"});
  EXPECT_EQ(result.Text(0, 0), hostile);
  EXPECT_EQ(result.Text(0, 1), "t");
  EXPECT_EQ(result.Text(0, 2), "1234.50");
}

TEST_F(PostgresTest, ATransactionNotCommittedIsRolledBackAndErrorsCarryTheirCode) {
  PgConnection connection(url_);
  connection.Execute("CREATE TABLE IF NOT EXISTS kept (id INTEGER PRIMARY KEY)");
  {
    PgTransaction transaction(connection);
    connection.Query("INSERT INTO kept VALUES (1)");
  }
  EXPECT_EQ(connection.Query("SELECT COUNT(*) FROM kept").Int(0, 0), 0);
  connection.Query("INSERT INTO kept VALUES (1)");
  try {
    connection.Query("INSERT INTO kept VALUES ($1)", {"1"});
    FAIL() << "a duplicate key was accepted";
  } catch (const PgError& error) {
    EXPECT_EQ(error.sqlstate(), "23505");
  }
  EXPECT_TRUE(connection.Healthy());
}

TEST_F(PostgresTest, AWaitEndsWhenStoppedOrOutOfTime) {
  std::atomic<bool> stop = false;
  PgConnection connection(url_, "", std::chrono::seconds(30), [&] { return stop.load(); });
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = Clock::now();
  EXPECT_THROW(connection.Query("SELECT pg_sleep(20)"), PgError);
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(connection.Healthy());

  PgConnection slow(url_, "", std::chrono::milliseconds(300));
  EXPECT_THROW(slow.Query("SELECT pg_sleep(20)"), PgError);
}

TEST(PostgresUnreachableTest, ConnectingToAClosedPortFailsWithoutServerCode) {
  try {
    PgConnection connection("postgresql://zarvo@127.0.0.1:1/postgres", "",
                            std::chrono::seconds(2));
    FAIL() << "connected to a closed port";
  } catch (const PgError& error) {
    EXPECT_EQ(error.sqlstate(), "");
  }
}

TEST(RedactedPgUrlTest, HidesPasswordsInEveryForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://ho:s3cret@db.example:5432/books", "postgresql://ho:***@db.example:5432/books"},
      {"postgresql://ho@db/books?password=s3cret&sslmode=require",
       "postgresql://ho@db/books?password=***&sslmode=require"},
      {"host=db user=ho password=s3cret dbname=books", "host=db user=ho password=*** dbname=books"},
      {"postgresql://ho@db:5432/books", "postgresql://ho@db:5432/books"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(RedactedPgUrl(url), expected) << url;
}

}  // namespace
}  // namespace zc
