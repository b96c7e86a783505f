/*
 * Answers the head office's reporting questions by running fixed SQL over the shipped rows and
 * turning the results into ordered JSON. Each query is paired with a table of Column entries that
 * is matched to its select list purely by position, and RowObject and Rows walk the two together.
 * The rows read are those of each centre's live epoch, so a centre still sending its first books
 * adds nothing to the figures. Queries grouped by ROLLUP carry their own grand total, recognised
 * by a NULL centre. Several functions combine more than one query, so the caller should hold one
 * snapshot throughout, as HeadOfficeReader::Read does, for the parts to agree.
 */
#include "headoffice/head_office_views.h"

#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "ledger/coop_db.h"
#include "platform/postgres.h"

namespace zc {

namespace {

using json = nlohmann::ordered_json;

// Decides how Value reads a cell: as a string, as a whole number, or through a double for NUMERIC
// columns.
enum class Kind { kText, kInteger, kNumber };

// A result column and the member it becomes, in the order of the query's columns.
struct Column {
  const char* member;
  Kind kind;
};

constexpr Kind T = Kind::kText;
constexpr Kind I = Kind::kInteger;
constexpr Kind N = Kind::kNumber;

// A NULL figure becomes 0, which is what a SUM over no rows needs. Text is not checked for NULL,
// so queries use COALESCE to give '' where a text column may lack a value, such as
// last_shipped_at.
json Value(const PgResult& result, int row, int column, Kind kind) {
  if (kind == Kind::kText) return result.Text(row, column);
  if (result.IsNull(row, column)) return 0;
  if (kind == Kind::kInteger) return result.Int(row, column);
  // Sums are added up exactly as NUMERIC inside PostgreSQL, and only the finished figure becomes a
  // double. A double keeps 15 significant decimal digits, so an amount that fits NUMERIC(14,2)
  // survives the conversion.
  return std::stod(result.Text(row, column));
}

// The row's columns from `first` on as members, one per column description.
json RowObject(const PgResult& result, int row, std::span<const Column> columns, int first = 0) {
  json object = json::object();
  // Members appear in the order of the column table, because ordered_json keeps insertion order.
  // With first = 1, entry 0 reads result column 1, which leaves the centre code in column 0 to the
  // caller.
  for (size_t i = 0; i < columns.size(); ++i)
    object[columns[i].member] = Value(result, row, first + static_cast<int>(i), columns[i].kind);
  return object;
}

json Rows(const PgResult& result, std::span<const Column> columns) {
  // Starting from an explicit array makes an empty result come out as [] and not as null.
  json rows = json::array();
  for (int r = 0; r < result.Rows(); ++r) rows.push_back(RowObject(result, r, columns));
  return rows;
}

// The ledger's totals (LoadTotals), per centre of the centres table and, in the last row (centre
// NULL), for the society.
constexpr const char* kTotalsSql = R"sql(
WITH live AS (SELECT centre_code, live_epoch AS epoch FROM centres WHERE live_epoch IS NOT NULL),
w AS (SELECT centre_code, SUM(tickets) AS n, SUM(net_qty) AS qty, SUM(gross_value_kes) AS gross,
        SUM(levy_kes) AS levy FROM intake_days JOIN live USING (centre_code, epoch) GROUP BY 1),
f AS (SELECT centre_code, COUNT(*) AS n, SUM(accrued_earnings_kes) AS accrued,
        SUM(open_advances_kes) AS open, SUM(shares_kes) AS shares
        FROM farmers JOIN live USING (centre_code, epoch) GROUP BY 1),
a AS (SELECT centre_code, SUM(vouchers) AS n, SUM(amount_kes) AS total FROM voucher_days
        JOIN live USING (centre_code, epoch) WHERE kind = 'advance' GROUP BY 1),
p AS (SELECT centre_code, SUM(vouchers) AS n, SUM(amount_kes) AS total FROM voucher_days
        JOIN live USING (centre_code, epoch) WHERE kind = 'payout' GROUP BY 1),
m AS (SELECT centre_code, COUNT(*) AS n FROM mpesa_unmatched JOIN live USING (centre_code, epoch)
        WHERE status = 'OPEN' GROUP BY 1),
r AS (SELECT centre_code, COUNT(*) AS n,
        COUNT(*) FILTER (WHERE status = 'Transit Variance Alert') AS alerts
        FROM route_intakes JOIN live USING (centre_code, epoch) GROUP BY 1),
b AS (SELECT centre_code, COUNT(*) AS n, SUM(total_bonus_kes) AS total
        FROM bonus_runs JOIN live USING (centre_code, epoch) GROUP BY 1)
SELECT c.centre_code,
  COALESCE(SUM(w.qty), 0), COALESCE(SUM(w.gross), 0), COALESCE(SUM(w.levy), 0),
  COALESCE(SUM(f.accrued), 0), COALESCE(SUM(f.open), 0), COALESCE(SUM(a.total), 0),
  COALESCE(SUM(p.total), 0), COALESCE(SUM(f.shares), 0),
  COALESCE(SUM(f.n), 0), COALESCE(SUM(w.n), 0), COALESCE(SUM(a.n), 0), COALESCE(SUM(p.n), 0),
  COALESCE(SUM(m.n), 0), COALESCE(SUM(r.n), 0), COALESCE(SUM(r.alerts), 0),
  COALESCE(SUM(b.n), 0), COALESCE(SUM(b.total), 0)
FROM centres c
  LEFT JOIN w USING (centre_code) LEFT JOIN f USING (centre_code) LEFT JOIN a USING (centre_code)
  LEFT JOIN p USING (centre_code) LEFT JOIN m USING (centre_code) LEFT JOIN r USING (centre_code)
  LEFT JOIN b USING (centre_code)
GROUP BY ROLLUP (c.centre_code)
ORDER BY c.centre_code NULLS LAST
)sql";

// Must follow the select list of kTotalsSql one for one, after the centre code: farmerCount is
// entry 8 and reads result column 9, SUM(f.n). Each subquery there is already down to one row per
// centre before the joins, so joining seven of them multiplies nothing.
constexpr Column kTotalsColumns[] = {
    {"totalNetProduceQty", N},    {"totalGrossProduceKES", N},  {"totalCoopLevyKES", N},
    {"totalAccruedUnpaidKES", N}, {"totalOpenAdvancesKES", N},  {"totalAdvancesIssuedKES", N},
    {"totalFarmerPaidOutKES", N}, {"totalSharesHeldKES", N},    {"farmerCount", I},
    {"weighInCount", I},          {"advanceCount", I},          {"payoutCount", I},
    {"unmatchedMpesaCount", I},   {"routeIntakeCount", I},      {"varianceAlertCount", I},
    {"bonusRunCount", I},         {"totalBonusDeclaredKES", N},
};

// A centre is 'arriving' until its first books are complete, then 'live', and 'restoring' while a
// newer epoch is being sent beside the live one. With live_epoch NULL the first comparison is
// NULL, not true, so the CASE falls through to 'arriving'. GREATEST keeps the age from going
// negative: now() is the start of the reader's transaction, and a contact can be committed just
// after it yet before the snapshot is taken.
constexpr const char* kShippingSql = R"sql(
SELECT centre_code,
  CASE WHEN live_epoch = epoch THEN 'live' WHEN live_epoch IS NULL THEN 'arriving'
       ELSE 'restoring' END,
  waiting, COALESCE(to_char(last_shipped_at, 'YYYY-MM-DD HH24:MI:SS'), ''),
  to_char(last_contact_at, 'YYYY-MM-DD HH24:MI:SS'),
  GREATEST(0, EXTRACT(EPOCH FROM now() - last_contact_at))::bigint
FROM centres ORDER BY centre_code
)sql";

constexpr Column kShippingColumns[] = {
    {"state", T}, {"waiting", I}, {"lastShippedAt", T}, {"lastContactAt", T},
    {"secondsSinceContact", I},
};

// Used with first = 2, after the centre and the session.
constexpr Column kIntakeFigures[] = {
    {"tickets", I}, {"netQty", N}, {"grossValueKES", N}, {"levyKES", N}, {"netCreditedKES", N},
};

// Net payable is held at zero for each centre separately: 500 accrued against 800 of open advances
// gives 0, not -300.
constexpr const char* kFarmerCentresSql = R"sql(
SELECT f.centre_code, f.id, f.full_name, f.phone, f.route_zone, f.total_net_qty,
  f.accrued_earnings_kes, f.open_advances_kes,
  GREATEST(f.accrued_earnings_kes - f.open_advances_kes, 0), f.shares_kes, f.created_at
FROM farmers f JOIN centres c ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch
WHERE f.farmer_no = $1 ORDER BY f.centre_code
)sql";

constexpr Column kFarmerCentreColumns[] = {
    {"centreCode", T}, {"farmerId", I}, {"fullName", T}, {"phone", T}, {"routeZone", T},
    {"totalNetQty", N}, {"accruedKES", N}, {"openAdvancesKES", N}, {"netPayableKES", N},
    {"sharesKES", N}, {"registeredAt", T},
};

// The farmer's rows at each centre, for the movement queries ($1 farmer number).
constexpr std::string_view kFarmerRowsCte =
    "WITH f AS (SELECT f.centre_code, f.epoch, f.id FROM farmers f JOIN centres c"
    " ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch WHERE f.farmer_no = $1) ";

// Gives the payable sum in two ways. With 1000 accrued and 200 open at one centre, and 100 and 400
// at another, the fourth column is 800 + 0 = 800, while the fifth sets all advances against all
// earnings: 1100 - 600 = 500. The second way can never exceed the first.
constexpr const char* kFarmerTotalsSql = R"sql(
SELECT SUM(f.total_net_qty), SUM(f.accrued_earnings_kes), SUM(f.open_advances_kes),
  SUM(GREATEST(f.accrued_earnings_kes - f.open_advances_kes, 0)),
  GREATEST(SUM(f.accrued_earnings_kes) - SUM(f.open_advances_kes), 0), SUM(f.shares_kes)
FROM farmers f JOIN centres c ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch
WHERE f.farmer_no = $1
)sql";

constexpr Column kFarmerTotalsColumns[] = {
    {"totalNetQty", N},   {"accruedKES", N},           {"openAdvancesKES", N},
    {"netPayableKES", N}, {"netPayableOneAccountKES", N}, {"sharesKES", N},
};

// A list of the farmer's movements: the columns after the CTE's join, and the date that
// bounds them ($2 and $3).
struct Movements {
  const char* member;
  // Appended to kFarmerRowsCte, so it starts at SELECT and may join f. It must use $2 and $3,
  // since the same three parameters are bound for every list.
  const char* sql;
  std::vector<Column> columns;
};

// The lists become members of the account in this order. Those bounded by created_at compare only
// its first ten characters, the day: the full text goes on with a time and would sort after a bare
// end date, dropping the last day's entries. Paybill uses a LEFT JOIN so that an application whose
// receipt row is absent still shows, with an empty receiptNo.
const std::vector<Movements>& FarmerMovements() {
  static const std::vector<Movements> lists = {
      {"weighIns",
       "SELECT w.centre_code, w.ticket_no, w.delivery_date, w.session_name, w.quality_grade,"
       " w.net_qty, w.rate_per_unit_kes, w.gross_value_kes, w.levy_kes, w.net_credited_kes,"
       " w.created_at FROM f JOIN weigh_ins w ON w.centre_code = f.centre_code"
       " AND w.epoch = f.epoch AND w.farmer_id = f.id"
       " WHERE w.delivery_date BETWEEN $2 AND $3"
       " ORDER BY w.delivery_date DESC, w.created_at DESC, w.centre_code, w.id DESC",
       {{"centreCode", T}, {"ticketNo", T}, {"deliveryDate", T}, {"sessionName", T},
        {"qualityGrade", T}, {"netQty", N}, {"ratePerUnitKES", N}, {"grossValueKES", N},
        {"levyKES", N}, {"netCreditedKES", N}, {"createdAt", T}}},
      {"advances",
       "SELECT a.centre_code, a.voucher_no, a.advance_kind, a.item_summary, a.amount_kes,"
       " a.created_at FROM f JOIN input_advances a ON a.centre_code = f.centre_code"
       " AND a.epoch = f.epoch AND a.farmer_id = f.id"
       " WHERE left(a.created_at, 10) BETWEEN $2 AND $3"
       " ORDER BY a.created_at DESC, a.centre_code, a.id DESC",
       {{"centreCode", T}, {"voucherNo", T}, {"advanceKind", T}, {"itemSummary", T},
        {"amountKES", N}, {"createdAt", T}}},
      {"payouts",
       "SELECT p.centre_code, p.voucher_no, p.payment_mode, p.gross_accrued_kes,"
       " p.advances_recovered_kes, p.share_retained_kes, p.net_paid_kes, p.created_at"
       " FROM f JOIN farmer_payouts p ON p.centre_code = f.centre_code AND p.epoch = f.epoch"
       " AND p.farmer_id = f.id WHERE left(p.created_at, 10) BETWEEN $2 AND $3"
       " ORDER BY p.created_at DESC, p.centre_code, p.id DESC",
       {{"centreCode", T}, {"voucherNo", T}, {"paymentMode", T}, {"grossAccruedKES", N},
        {"advancesRecoveredKES", N}, {"shareRetainedKES", N}, {"netPaidKES", N},
        {"createdAt", T}}},
      {"paybill",
       "SELECT a.centre_code, COALESCE(m.ref_code, ''), a.to_advances_kes, a.to_shares_kes,"
       " a.created_at FROM f JOIN paybill_applications a ON a.centre_code = f.centre_code"
       " AND a.epoch = f.epoch AND a.farmer_id = f.id"
       " LEFT JOIN mpesa_unmatched m ON m.centre_code = a.centre_code AND m.epoch = a.epoch"
       " AND m.id = a.receipt_id WHERE left(a.created_at, 10) BETWEEN $2 AND $3"
       " ORDER BY a.created_at DESC, a.centre_code, a.id DESC",
       {{"centreCode", T}, {"receiptNo", T}, {"toAdvancesKES", N}, {"toSharesKES", N},
        {"createdAt", T}}},
  };
  return lists;
}

// Unlike kTotalsSql this starts from farmers, so a centre without live farmers gets no row. The
// society's payable is the sum of each row's own floored value.
constexpr const char* kPayrollSql = R"sql(
SELECT f.centre_code, COUNT(*), SUM(f.total_net_qty), SUM(f.accrued_earnings_kes),
  SUM(f.open_advances_kes), SUM(GREATEST(f.accrued_earnings_kes - f.open_advances_kes, 0)),
  SUM(f.shares_kes)
FROM farmers f JOIN centres c ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch
GROUP BY ROLLUP (f.centre_code) ORDER BY f.centre_code NULLS LAST
)sql";

constexpr Column kPayrollColumns[] = {
    {"farmers", I},         {"totalNetQty", N},   {"accruedKES", N}, {"openAdvancesKES", N},
    {"netPayableKES", N},   {"sharesKES", N},
};

// Each farmer number once, its balances at every centre added up.
constexpr const char* kOneAccountSql = R"sql(
SELECT COUNT(*) FILTER (WHERE centres > 1), COALESCE(SUM(GREATEST(accrued - open, 0)), 0)
FROM (SELECT f.farmer_no, COUNT(*) AS centres, SUM(f.accrued_earnings_kes) AS accrued,
        SUM(f.open_advances_kes) AS open
      FROM farmers f JOIN centres c ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch
      GROUP BY f.farmer_no) AS numbers
)sql";

constexpr const char* kCentrePayrollSql = R"sql(
SELECT f.farmer_no, f.full_name, f.route_zone, f.total_net_qty, f.accrued_earnings_kes,
  f.open_advances_kes, GREATEST(f.accrued_earnings_kes - f.open_advances_kes, 0), f.shares_kes
FROM farmers f JOIN centres c ON c.centre_code = f.centre_code AND c.live_epoch = f.epoch
WHERE f.centre_code = $1 ORDER BY f.farmer_no
)sql";

constexpr Column kCentrePayrollColumns[] = {
    {"farmerNo", T},        {"fullName", T},      {"routeZone", T}, {"totalNetQty", N},
    {"accruedKES", N},      {"openAdvancesKES", N}, {"netPayableKES", N}, {"sharesKES", N},
};

// Rows of a query grouped by ROLLUP over the centre: a row per centre, and the society's (centre
// NULL), which ROLLUP gives even when there are no rows at all.
void SplitCentresAndSociety(const PgResult& result, std::span<const Column> columns, json& out) {
  json centres = json::array();
  json society = json::object();
  for (int r = 0; r < result.Rows(); ++r) {
    json figures = RowObject(result, r, columns, 1);
    // centre_code is NOT NULL in the tables, so a NULL here can only be the row that ROLLUP adds
    // for the grand total.
    if (result.IsNull(r, 0)) {
      society = std::move(figures);
      continue;
    }
    // The code goes in first and update appends the figures after it, which keeps centreCode at
    // the head of the object.
    json centre = {{"centreCode", result.Text(r, 0)}};
    centre.update(figures);
    centres.push_back(std::move(centre));
  }
  out["centres"] = std::move(centres);
  out["society"] = std::move(society);
}

}  // namespace

// Merges two queries by centre code. Both list every row of centres, so a centre with no live
// books still appears, with zero figures and its shipping state.
json SocietyOverview(PgConnection& pg) {
  json overview = json::object();
  SplitCentresAndSociety(pg.Query(kTotalsSql), kTotalsColumns, overview);
  const PgResult shipping = pg.Query(kShippingSql);
  std::map<std::string, json> shipping_of;
  for (int r = 0; r < shipping.Rows(); ++r)
    shipping_of[shipping.Text(r, 0)] = RowObject(shipping, r, kShippingColumns, 1);
  // Each code occurs once in the overview, so its entry can be moved out of the map. Were a code
  // missing from the shipping result, operator[] would create an empty entry and the member would
  // be null.
  for (json& centre : overview["centres"])
    centre["shipping"] = std::move(shipping_of[centre["centreCode"].get<std::string>()]);
  return overview;
}

// ROLLUP over centre and session returns three levels in one result: two sessions at one centre
// and one at another make 3 session rows, 2 centre rows and 1 society row. Rows with zero tickets
// are left out, because the triggers take a day's sums down to zero without deleting its row. A
// day with no intake still yields the society row, with zeros.
json IntakeOfDay(PgConnection& pg, const std::string& date) {
  const PgResult result = pg.Query(
      "SELECT d.centre_code, d.session_name, SUM(d.tickets), SUM(d.net_qty),"
      " SUM(d.gross_value_kes), SUM(d.levy_kes), SUM(d.net_credited_kes)"
      " FROM intake_days d JOIN centres c ON c.centre_code = d.centre_code AND c.live_epoch = d.epoch"
      " WHERE d.delivery_date = $1 AND d.tickets <> 0"
      " GROUP BY ROLLUP (d.centre_code, d.session_name)"
      " ORDER BY d.centre_code NULLS LAST, d.session_name NULLS LAST",
      {date});
  json sessions = json::array(), centres = json::array(), society = json::object();
  for (int r = 0; r < result.Rows(); ++r) {
    json figures = RowObject(result, r, kIntakeFigures, 2);
    // The society row has NULL in both key columns, so the centre must be tested before the
    // session; the other way round it would be taken for a centre.
    if (result.IsNull(r, 0)) {
      society = std::move(figures);
    } else if (result.IsNull(r, 1)) {
      json centre = {{"centreCode", result.Text(r, 0)}};
      centre.update(figures);
      centres.push_back(std::move(centre));
    } else {
      json session = {{"centreCode", result.Text(r, 0)}, {"sessionName", result.Text(r, 1)}};
      session.update(figures);
      sessions.push_back(std::move(session));
    }
  }
  return json{{"date", date}, {"sessions", std::move(sessions)}, {"centres", std::move(centres)},
              {"society", std::move(society)}};
}

// Gives nullopt when no live epoch holds the number. The from and to dates limit only the lists of
// movements; balances and totals are the current ones whatever the period.
std::optional<json> FarmerAcrossCentres(PgConnection& pg, const std::string& farmer_no,
                                        const std::string& from, const std::string& to) {
  // The normalised form is used in every query and returned as farmerNo, so it may differ from
  // what the caller passed.
  const std::string number = TCoopDB::NormalizeCode(farmer_no);
  const PgResult centres = pg.Query(kFarmerCentresSql, {number});
  if (centres.Rows() == 0) return std::nullopt;
  json account = {{"farmerNo", number}, {"centres", Rows(centres, kFarmerCentreColumns)}};
  account["totals"] = RowObject(pg.Query(kFarmerTotalsSql, {number}), 0, kFarmerTotalsColumns);
  const std::vector<PgParam> params = {number, from.empty() ? "0000-00-00" : from,
                                       to.empty() ? "9999-99-99" : to};
  for (const Movements& list : FarmerMovements())
    account[list.member] = Rows(pg.Query(std::string(kFarmerRowsCte) + list.sql, params), list.columns);
  return account;
}

// The society's figures gain two members from a second query, which first adds up each farmer
// number over all centres. A number with 800 payable at one centre and a shortfall of 300 at
// another counts 800 in netPayableKES but 500 in netPayableOneAccountKES.
json PayrollByCentre(PgConnection& pg) {
  json payroll = json::object();
  SplitCentresAndSociety(pg.Query(kPayrollSql), kPayrollColumns, payroll);
  const PgResult one_account = pg.Query(kOneAccountSql);
  payroll["society"]["farmersAtSeveralCentres"] = one_account.Int(0, 0);
  // This goes to stod without the NULL check that Value makes, so it relies on the COALESCE in
  // kOneAccountSql when there are no farmers.
  payroll["society"]["netPayableOneAccountKES"] = std::stod(one_account.Text(0, 1));
  return payroll;
}

// The separate check tells two cases apart: an unknown centre, or one with no live books yet,
// gives nullopt, while a live centre without farmers gives an empty list.
std::optional<json> CentrePayroll(PgConnection& pg, const std::string& centre) {
  const PgResult live =
      pg.Query("SELECT 1 FROM centres WHERE centre_code = $1 AND live_epoch IS NOT NULL", {centre});
  if (live.Rows() == 0) return std::nullopt;
  return json{{"centreCode", centre},
              {"farmers", Rows(pg.Query(kCentrePayrollSql, {centre}), kCentrePayrollColumns)}};
}

}  // namespace zc
