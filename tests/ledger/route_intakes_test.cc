/*
 * Checks the comparison of what was weighed from farmers along a route with what the plant
 * received. The field quantity is either typed in or summed from the weigh-in tickets of that
 * date, shift and route; from it follow the variance, the shrinkage percentage, the alert status
 * and the transporter's pay. Tests that need tickets insert them directly, start the running
 * totals, then record intakes and compare the returned record with its row. Refusals and failed
 * inserts must leave no intake behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

// Tickets and intakes share this date, because an intake counts tickets of its own date alone.
constexpr const char* kDate = "2026-03-01";

class RouteIntakeTest : public testing::LedgerTest {
 protected:
  // A field ticket written straight into the file. Tests write their tickets before anything
  // reads the running totals, then call StartTotals() so that the totals begin from them.
  void AddTicket(int32_t farmer_id, const std::string& date, const std::string& session,
                 double net_qty) {
    TCoopDB::WriteTransaction txn(db_);
    // The name :q appears twice but is bound once, so gross and net are equal with a tare of 0.
    // The money columns stay at 0, as these tests need just the farmer, date, session and
    // quantity.
    db_.Prepare(
           "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
           " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
           " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
           " notes, created_at) VALUES (:tn, :f, :d, :s, 'GRADE_A', '', :q, 0, :q, 0, 0, 0, 0, 0,"
           " 0, '', '');")
        .Bind(":tn", std::to_string(++tickets_))
        .Bind(":f", farmer_id)
        .Bind(":d", date)
        .Bind(":s", session)
        .Bind(":q", net_qty)
        .Exec();
    txn.Commit();
  }
  void StartTotals() { db_.LoadTotals(); }

  // Records an intake on kDate (the test fails when refused).
  TRouteIntakeRecord Record(double field, double received, double rate,
                            const std::string& shift = "Full Day",
                            const std::string& route = "Route 1") {
    // Uses EXPECT since the function returns a value; after a refusal the caller goes on with the
    // record as the call left it.
    TRouteIntakeRecord record;
    std::string error;
    EXPECT_TRUE(db_.RecordRouteIntake({.intake_date = kDate,
                                       .session_shift = shift,
                                       .route_name = route,
                                       .transporter_name = "KBZ 123A",
                                       .route_weighed_qty = field,
                                       .plant_received_qty = received,
                                       .rate_per_unit = rate},
                                      record, error))
        << error;
    return record;
  }

  // The returned record must be what the table holds.
  void ExpectStored(const TRouteIntakeRecord& r) {
    // Reads the row by id and compares it column by column, without tolerance, so rounding must
    // happen before both the insert and the return.
    TCoopDB::Query q = db_.OpenQuery("SELECT * FROM route_intakes WHERE id = " +
                                     std::to_string(r.id) + ";");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Text("intake_date"), r.intake_date);
    EXPECT_EQ(q.Text("session_shift"), r.session_shift);
    EXPECT_EQ(q.Text("route_name"), r.route_name);
    EXPECT_EQ(q.Text("transporter_name"), r.transporter_name);
    EXPECT_EQ(q.Real("route_weighed_kg"), r.route_weighed_kg);
    EXPECT_EQ(q.Real("plant_received_kg"), r.plant_received_kg);
    EXPECT_EQ(q.Real("variance_kg"), r.variance_kg);
    EXPECT_EQ(q.Real("shrinkage_pct"), r.shrinkage_pct);
    EXPECT_EQ(q.Real("rate_per_kg"), r.rate_per_kg);
    EXPECT_EQ(q.Real("transporter_pay_kes"), r.transporter_pay_kes);
    EXPECT_EQ(q.Text("status"), r.status);
  }

  int64_t IntakeCount() { return QueryInt("SELECT COUNT(*) AS v FROM route_intakes;"); }

  // Serves as the ticket number, which keeps the inserted tickets distinct within a test.
  int tickets_ = 0;
};

// The two farmers' tickets add up to 1,000, the field quantity in each case.
TEST_F(RouteIntakeTest, ComparesTheFieldTicketsWithWhatThePlantReceived) {
  AddTicket(AddFarmer("F1", "Route 1"), kDate, "Morning AM", 600);
  AddTicket(AddFarmer("F2", "Route 1"), kDate, "Morning AM", 400);
  StartTotals();
  struct Case {
    double received;
    double variance, shrinkage;
    const char* status;
    double pay;
  };
  // Shrinkage is the variance over the field quantity: 20 / 1,000 is 2%. Exactly 1.5% is still
  // balanced and 1.51% raises the alert. When the plant receives more, as with 1,010, the variance
  // is -10 but the shrinkage stays at 0. Pay follows the received quantity: 980 x 2 = 1,960.
  const Case cases[] = {
      {980, 20, 2, "Transit Variance Alert", 1960},
      {985, 15, 1.5, "Balanced", 1970},
      {984.9, 15.1, 1.51, "Transit Variance Alert", 1969.8},
      {1010, -10, 0, "Balanced", 2020},
  };
  for (const Case& c : cases) {
    // A field quantity of 0 asks for the sum of the tickets. The same date, shift and route may be
    // recorded again, so the loop adds four intakes.
    const TRouteIntakeRecord r = Record(0, c.received, 2);
    EXPECT_GT(r.id, 0);
    EXPECT_EQ(r.route_weighed_kg, 1000);
    EXPECT_EQ(r.plant_received_kg, c.received);
    EXPECT_EQ(r.variance_kg, c.variance) << c.received;
    EXPECT_EQ(r.shrinkage_pct, c.shrinkage) << c.received;
    EXPECT_EQ(r.status, c.status) << c.received;
    EXPECT_EQ(r.rate_per_kg, 2);
    EXPECT_EQ(r.transporter_pay_kes, c.pay) << c.received;
    EXPECT_EQ(r.transporter_name, "KBZ 123A");
    ExpectStored(r);
  }
  const TCoopTotals totals = db_.LoadTotals();
  EXPECT_EQ(totals.routeIntakeCount, 4);
  EXPECT_EQ(totals.varianceAlertCount, 2);
  ExpectTotalsMatchTables();
}

TEST_F(RouteIntakeTest, ATypedFieldQuantityAboveZeroReplacesTheTickets) {
  AddTicket(AddFarmer("F1", "Route 1"), kDate, "Morning AM", 1000);
  StartTotals();
  // 0.009 is less than a hundredth and counts as not typed, so the tickets' 1,000 is used; 0.01 on
  // the next line is enough to replace them.
  EXPECT_EQ(Record(0.009, 990, 2).route_weighed_kg, 1000);
  EXPECT_EQ(Record(0.01, 0.01, 2).route_weighed_kg, 0.01);
  const TRouteIntakeRecord r = Record(1234.567, 1200, 2);
  // The typed quantity is rounded first and the rest follows from it: 1,234.57 - 1,200 = 34.57,
  // and 34.57 / 1,234.57 is 2.80%.
  EXPECT_EQ(r.route_weighed_kg, 1234.57);
  EXPECT_EQ(r.variance_kg, 34.57);
  EXPECT_EQ(r.shrinkage_pct, 2.8);
  ExpectTotalsMatchTables();
}

// The quantities are chosen so that each mix of tickets has its own sum, and a wrong total shows
// which ticket was let in or left out.
TEST_F(RouteIntakeTest, TheShiftAndRouteChooseTheTickets) {
  const int32_t near = AddFarmer("F1", "ROUTE 1");
  AddTicket(near, kDate, "Morning AM", 100);
  AddTicket(near, kDate, "Evening PM", 200);
  // A session counts as morning when it contains "am" anywhere, so "Jamaa" joins "Morning AM": 100
  // + 40 = 140.
  AddTicket(near, kDate, "Jamaa", 40);  // contains AM inside a word
  // Neither morning nor evening, so it is counted in the full day alone: 100 + 200 + 40 + 8 = 348.
  AddTicket(near, kDate, "Night", 8);
  AddTicket(near, "2026-03-02", "Morning", 1000);
  AddTicket(near, "01/03/2026", "Morning", 2000);  // dates are compared as text
  AddTicket(AddFarmer("F2", "Route 2"), kDate, "Morning", 4000);
  StartTotals();
  struct Case {
    const char* typed;
    const char* stored;
    double field;
  };
  // The shift is matched without regard to case or outer blanks. An empty or unknown one, such as
  // "Night", becomes "Full Day" instead of being refused.
  const Case cases[] = {
      {"morning", "Morning", 140},   {" EVENING ", "Evening", 200}, {"", "Full Day", 348},
      {"Night", "Full Day", 348},    {"full day", "Full Day", 348},
  };
  for (const Case& c : cases) {
    // The farmer's route is "ROUTE 1", so routes match whatever their case. The intake stores the
    // name trimmed but otherwise as typed.
    const TRouteIntakeRecord r = Record(0, 100, 1, c.typed, "  route 1 ");
    EXPECT_EQ(r.session_shift, c.stored) << c.typed;
    EXPECT_EQ(r.route_weighed_kg, c.field) << c.typed;
    EXPECT_EQ(r.route_name, "route 1");
    ExpectStored(r);
  }
  ExpectTotalsMatchTables();
}

TEST_F(RouteIntakeTest, RefusalsComeInOrderAndWriteNothing) {
  AddTicket(AddFarmer("F1", "Route 1"), kDate, "Morning AM", 1000);
  StartTotals();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string route_message = "Please specify the Collection Route / Zone name.";
  const std::string transporter_message = "Please enter the Route Transporter or Lorry name.";
  const std::string received_message =
      "Plant / Cooler received bulk quantity must be greater than zero.";
  struct Case {
    const char* date;
    const char* shift;
    const char* route;
    const char* transporter;
    double field, received, rate;
    std::string message;
  };
  // Early rows break several rules at once to fix the order: route, then transporter, then
  // received quantity. The received quantity must reach 0.01, and NaN fails that test while
  // infinity passes it and is refused as out of range. Missing tickets are reported with the shift
  // as it would be stored. A field quantity of 0.009 does not stand in for tickets. In the last
  // row the pay would be 980 x 1e10 = 9.8e12.
  const Case cases[] = {
      {kDate, "", "", "", 0, 0, 2, route_message},
      {kDate, "", " \t", "KBZ", 0, 980, 2, route_message},
      {kDate, "", "Route 1", " ", 0, 0, 2, transporter_message},
      {kDate, "", "Route 1", "KBZ", 0, 0.009, 2, received_message},
      {kDate, "", "Route 1", "KBZ", 0, nan, 2, received_message},
      {kDate, "morning", "Route 9", "KBZ", 0, 980, 2,
       "No field weigh-in tickets found for \"Route 9\" on 2026-03-01 (Morning). Weigh farmer"
       " deliveries first or enter the Field Route Weighed quantity."},
      {"2026-03-05", "", "Route 1", "KBZ", 0.009, 980, 2,
       "No field weigh-in tickets found for \"Route 1\" on 2026-03-05 (Full Day). Weigh farmer"
       " deliveries first or enter the Field Route Weighed quantity."},
      {kDate, "", "Route 1", "KBZ", 0, inf, 2, kNumberOutOfRange},
      {kDate, "", "Route 1", "KBZ", inf, 980, 2, kNumberOutOfRange},
      {kDate, "", "Route 1", "KBZ", 0, 980, nan, kNumberOutOfRange},
      {kDate, "", "Route 1", "KBZ", 0, 980, 1e10, kNumberOutOfRange},  // pay beyond the range
  };
  for (const Case& c : cases) {
    TRouteIntakeRecord record;
    // A leftover id shows whether the refusal resets the record; 0 means nothing was stored.
    record.id = 7;
    std::string error;
    EXPECT_FALSE(db_.RecordRouteIntake({.intake_date = c.date,
                                        .session_shift = c.shift,
                                        .route_name = c.route,
                                        .transporter_name = c.transporter,
                                        .route_weighed_qty = c.field,
                                        .plant_received_qty = c.received,
                                        .rate_per_unit = c.rate},
                                       record, error));
    EXPECT_EQ(error, c.message) << c.route << " " << c.received;
    EXPECT_EQ(record.id, 0);
  }
  EXPECT_EQ(IntakeCount(), 0);
  ExpectTotalsMatchTables();
}

// The field quantity is typed, so no tickets are needed. A rate of -3 is stored as 0 instead of
// being refused, and 0.5 missing out of 500 is a shrinkage of 0.1%.
TEST_F(RouteIntakeTest, ANegativeRatePaysNothingAndAnEmptyDateIsToday) {
  StartTotals();
  TRouteIntakeRecord r;
  std::string error;
  ASSERT_TRUE(db_.RecordRouteIntake({.intake_date = "  ",
                                     .session_shift = "Evening",
                                     .route_name = "Route 1",
                                     .transporter_name = " KBZ 123A ",
                                     .route_weighed_qty = 500,
                                     .plant_received_qty = 499.5,
                                     .rate_per_unit = -3},
                                    r, error))
      << error;
  EXPECT_EQ(r.intake_date, LocalDate());
  EXPECT_EQ(r.transporter_name, "KBZ 123A");
  EXPECT_EQ(r.rate_per_kg, 0);
  EXPECT_EQ(r.transporter_pay_kes, 0);
  EXPECT_EQ(r.shrinkage_pct, 0.1);
  ExpectStored(r);
  ExpectTotalsMatchTables();
}

// The failed intake would have been an alert, with 20 of 1,000 missing. After the same quantities
// are recorded properly, an alert count of 1 shows that the failed one left no trace in the
// totals.
TEST_F(RouteIntakeTest, AFailedInsertLeavesNothing) {
  InjectFailure("INSERT", "route_intakes");
  TRouteIntakeRecord r;
  std::string error;
  EXPECT_THROW(db_.RecordRouteIntake({.intake_date = kDate,
                                      .route_name = "Route 1",
                                      .transporter_name = "KBZ",
                                      .route_weighed_qty = 1000,
                                      .plant_received_qty = 980,
                                      .rate_per_unit = 2},
                                     r, error),
               SqliteError);
  RemoveInjectedFailure();
  EXPECT_EQ(IntakeCount(), 0);
  StartTotals();
  Record(1000, 980, 2);
  EXPECT_EQ(db_.LoadTotals().varianceAlertCount, 1);
  ExpectTotalsMatchTables();
}

}  // namespace
}  // namespace zc
