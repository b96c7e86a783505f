// Route intake reconciliation: what a collection route weighed in the field against what the
// plant or cooler received, the loss in transit and the transporter's pay. No farmer balance
// changes.
#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// A loss above this percentage of the field quantity is flagged; 1.50 is still balanced.
constexpr double kShrinkageAlertPct = 1.5001;
constexpr const char* kVarianceAlert = "Transit Variance Alert";

constexpr const char* kFieldQuantitySql =
    "SELECT COALESCE(SUM(w.net_qty), 0) AS tot_qty FROM weigh_ins w JOIN farmers f ON f.id ="
    " w.farmer_id WHERE w.delivery_date = :dt AND UPPER(TRIM(f.route_zone)) = UPPER(TRIM(:rt))";

// A shift and the tickets it counts. The session filter is one of these fixed fragments of the
// program, never text a user typed.
struct Shift {
  const char* name;
  const char* session_filter;
};

constexpr Shift kShifts[] = {
    {"Morning",
     " AND (UPPER(w.session_name) LIKE '%MORNING%' OR UPPER(w.session_name) LIKE '%AM%')"},
    {"Evening",
     " AND (UPPER(w.session_name) LIKE '%EVENING%' OR UPPER(w.session_name) LIKE '%PM%')"},
    {"Full Day", ""},
};

// "Morning" or "Evening" ignoring case; anything else, or nothing, is the full day.
const Shift& ShiftNamed(std::string_view typed) {
  const std::string shift = Trim(typed);
  for (const Shift& s : kShifts)
    if (EqualsIgnoreCase(shift, s.name)) return s;
  return kShifts[2];
}

// The net quantity of the route's tickets on the date within the shift.
double FieldQuantityFromTickets(TCoopDB& db, const std::string& date, const std::string& route,
                                const Shift& shift) {
  TCoopDB::Query q = db.Prepare(std::string(kFieldQuantitySql) + shift.session_filter + ";");
  q.Bind(":dt", date).Bind(":rt", route).Next();
  return TCoopDB::RoundMoney(q.Real("tot_qty"));
}

}  // namespace

bool TCoopDB::RecordRouteIntake(const TRouteIntakeInput& input, TRouteIntakeRecord& record,
                                std::string& error) {
  record = TRouteIntakeRecord();
  error.clear();
  const std::string route = Trim(input.route_name);
  if (route.empty()) {
    error = "Please specify the Collection Route / Zone name.";
    return false;
  }
  const std::string transporter = Trim(input.transporter_name);
  if (transporter.empty()) {
    error = "Please enter the Route Transporter or Lorry name.";
    return false;
  }
  if (!(input.plant_received_qty > 0.009)) {
    error = "Plant / Cooler received bulk quantity must be greater than zero.";
    return false;
  }
  std::string date = Trim(input.intake_date);
  if (date.empty()) date = LocalDate();
  const Shift& shift = ShiftNamed(input.session_shift);

  WriteTransaction txn(*this);
  const double field = input.route_weighed_qty > 0.009
                           ? RoundMoney(input.route_weighed_qty)
                           : FieldQuantityFromTickets(*this, date, route, shift);
  if (!(field > 0.009)) {
    error = "No field weigh-in tickets found for \"" + route + "\" on " + date + " (" +
            shift.name +
            "). Weigh farmer deliveries first or enter the Field Route Weighed quantity.";
    return false;
  }
  const double received = RoundMoney(input.plant_received_qty);
  const double variance = RoundMoney(field - received);
  const double loss_pct = (field - received) / field * 100.0;
  const double shrinkage = loss_pct < 0 ? 0.0 : RoundMoney(loss_pct);  // a gain is no shrinkage
  const std::string status = shrinkage > kShrinkageAlertPct ? kVarianceAlert : "Balanced";
  const double rate = RoundMoney(input.rate_per_unit < 0 ? 0.0 : input.rate_per_unit);
  // The transporter is paid on what reached the plant, not on the field quantity.
  const double pay = RoundMoney(received * rate);
  for (double value : {field, received, variance, shrinkage, rate, pay}) {
    if (!IsLedgerNumber(value)) {
      error = kNumberOutOfRange;
      return false;
    }
  }

  Prepare(
      "INSERT INTO route_intakes ( intake_date, session_shift, route_name, transporter_name,"
      " route_weighed_kg,  plant_received_kg, variance_kg, shrinkage_pct, rate_per_kg,"
      " transporter_pay_kes, status) VALUES ( :dt, :sh, :rt, :tr, :rw, :pr, :vr, :sp, :rk, :tp,"
      " :st);")
      .Bind(":dt", date)
      .Bind(":sh", shift.name)
      .Bind(":rt", route)
      .Bind(":tr", transporter)
      .Bind(":rw", field)
      .Bind(":pr", received)
      .Bind(":vr", variance)
      .Bind(":sp", shrinkage)
      .Bind(":rk", rate)
      .Bind(":tp", pay)
      .Bind(":st", status)
      .Exec();
  const int32_t id = LastInsertId();
  txn.tally().route_intakes += 1;
  if (status == kVarianceAlert) txn.tally().variance_alerts += 1;
  txn.Commit();

  record.id = id;
  record.intake_date = date;
  record.session_shift = shift.name;
  record.route_name = route;
  record.transporter_name = transporter;
  record.route_weighed_kg = field;
  record.plant_received_kg = received;
  record.variance_kg = variance;
  record.shrinkage_pct = shrinkage;
  record.rate_per_kg = rate;
  record.transporter_pay_kes = pay;
  record.status = status;
  return true;
}

}  // namespace zc
