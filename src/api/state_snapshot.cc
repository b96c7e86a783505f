#include "api/state_snapshot.h"

#include <vector>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// How one list member of the document is read from its query.
enum class Kind { kText, kInteger, kNumber };
struct Field {
  const char* key;
  const char* column;
  Kind kind;
};
struct List {
  const char* member;
  const char* sql;
  std::vector<Field> fields;
};

const List kLists[] = {
    {"farmers",
     "SELECT * FROM farmers ORDER BY farmer_no ASC;",
     {{"id", "id", Kind::kInteger},
      {"farmerNo", "farmer_no", Kind::kText},
      {"fullName", "full_name", Kind::kText},
      {"phone", "phone", Kind::kText},
      {"routeZone", "route_zone", Kind::kText},
      {"bankMpesaInfo", "bank_mpesa_info", Kind::kText},
      {"sharesKES", "shares_kes", Kind::kNumber},
      {"totalNetQty", "total_net_qty", Kind::kNumber},
      {"accruedEarningsKES", "accrued_earnings_kes", Kind::kNumber},
      {"openAdvancesKES", "open_advances_kes", Kind::kNumber}}},
    {"recentWeighIns",
     "SELECT w.*, f.farmer_no, f.full_name, f.route_zone FROM weigh_ins w JOIN farmers f ON"
     " f.id = w.farmer_id ORDER BY w.id DESC LIMIT 50;",
     {{"ticketNo", "ticket_no", Kind::kText},
      {"farmerId", "farmer_id", Kind::kInteger},
      {"farmerNo", "farmer_no", Kind::kText},
      {"farmerName", "full_name", Kind::kText},
      {"routeZone", "route_zone", Kind::kText},
      {"deliveryDate", "delivery_date", Kind::kText},
      {"sessionName", "session_name", Kind::kText},
      {"qualityGrade", "quality_grade", Kind::kText},
      {"netQty", "net_qty", Kind::kNumber},
      {"grossValueKES", "gross_value_kes", Kind::kNumber},
      {"levyKES", "levy_kes", Kind::kNumber},
      {"netCreditedKES", "net_credited_kes", Kind::kNumber}}},
    {"recentAdvances",
     "SELECT a.*, f.farmer_no, f.full_name FROM input_advances a JOIN farmers f ON"
     " f.id = a.farmer_id ORDER BY a.id DESC LIMIT 40;",
     {{"voucherNo", "voucher_no", Kind::kText},
      {"farmerNo", "farmer_no", Kind::kText},
      {"farmerName", "full_name", Kind::kText},
      {"advanceKind", "advance_kind", Kind::kText},
      {"itemSummary", "item_summary", Kind::kText},
      {"amountKES", "amount_kes", Kind::kNumber},
      {"createdAt", "created_at", Kind::kText}}},
    {"farmerPayouts",
     "SELECT p.*, f.farmer_no, f.full_name FROM farmer_payouts p JOIN farmers f ON"
     " f.id = p.farmer_id ORDER BY p.id DESC LIMIT 40;",
     {{"voucherNo", "voucher_no", Kind::kText},
      {"farmerNo", "farmer_no", Kind::kText},
      {"farmerName", "full_name", Kind::kText},
      {"paymentMode", "payment_mode", Kind::kText},
      {"refCode", "ref_code", Kind::kText},
      {"grossAccruedKES", "gross_accrued_kes", Kind::kNumber},
      {"advancesRecoveredKES", "advances_recovered_kes", Kind::kNumber},
      {"shareRetainedKES", "share_retained_kes", Kind::kNumber},
      {"netPaidKES", "net_paid_kes", Kind::kNumber},
      {"createdAt", "created_at", Kind::kText}}},
    {"unmatchedMpesa",
     "SELECT * FROM mpesa_unmatched WHERE status = 'OPEN' ORDER BY id DESC;",
     {{"id", "id", Kind::kInteger},
      {"refCode", "ref_code", Kind::kText},
      {"senderPhone", "sender_phone", Kind::kText},
      {"senderName", "sender_name", Kind::kText},
      {"acctHint", "acct_hint", Kind::kText},
      {"amountKES", "amount_kes", Kind::kNumber}}},
    {"routeIntakes",
     "SELECT * FROM route_intakes ORDER BY id DESC LIMIT 80;",
     {{"id", "id", Kind::kInteger},
      {"intakeDate", "intake_date", Kind::kText},
      {"sessionShift", "session_shift", Kind::kText},
      {"routeName", "route_name", Kind::kText},
      {"transporterName", "transporter_name", Kind::kText},
      {"routeWeighedKg", "route_weighed_kg", Kind::kNumber},
      {"plantReceivedKg", "plant_received_kg", Kind::kNumber},
      {"varianceKg", "variance_kg", Kind::kNumber},
      {"shrinkagePct", "shrinkage_pct", Kind::kNumber},
      {"ratePerKg", "rate_per_kg", Kind::kNumber},
      {"transporterPayKES", "transporter_pay_kes", Kind::kNumber},
      {"status", "status", Kind::kText}}},
    {"bonusRuns",
     "SELECT * FROM bonus_runs ORDER BY id DESC LIMIT 60;",
     {{"id", "id", Kind::kInteger},
      {"runDate", "run_date", Kind::kText},
      {"periodLabel", "period_label", Kind::kText},
      {"bonusRatePerKg", "bonus_rate_per_kg", Kind::kNumber},
      {"eligibleFarmers", "eligible_farmers", Kind::kInteger},
      {"totalKg", "total_kg", Kind::kNumber},
      {"totalBonusKES", "total_bonus_kes", Kind::kNumber},
      {"notes", "notes", Kind::kText}}},
};

void AddList(JsonWriter& out, TCoopDB& db, const List& list) {
  out.Key(list.member).BeginArray();
  for (TCoopDB::Query q = db.OpenQuery(list.sql); !q.Eof(); q.Next()) {
    out.BeginObject();
    for (const Field& f : list.fields) {
      out.Key(f.key);
      switch (f.kind) {
        case Kind::kText: out.String(q.Text(f.column)); break;
        case Kind::kInteger: out.Integer(q.Int(f.column)); break;
        case Kind::kNumber: out.Number(q.Real(f.column)); break;
      }
    }
    out.EndObject();
  }
  out.EndArray();
}

void AddKpis(JsonWriter& out, const TCoopTotals& t) {
  out.Key("kpis")
      .BeginObject()
      .Member("totalNetProduceQty", t.totalNetProduceQty)
      .Member("totalGrossProduceKES", t.totalGrossProduceKES)
      .Member("totalCoopLevyKES", t.totalCoopLevyKES)
      .Member("totalAccruedUnpaidKES", t.totalAccruedUnpaidKES)
      .Member("totalOpenAdvancesKES", t.totalOpenAdvancesKES)
      .Member("totalAdvancesIssuedKES", t.totalAdvancesIssuedKES)
      .Member("totalFarmerPaidOutKES", t.totalFarmerPaidOutKES)
      .Member("totalSharesHeldKES", t.totalSharesHeldKES)
      .Member("farmerCount", t.farmerCount)
      .Member("weighInCount", t.weighInCount)
      .Member("advanceCount", t.advanceCount)
      .Member("payoutCount", t.payoutCount)
      .Member("unmatchedMpesaCount", t.unmatchedMpesaCount)
      .Member("routeIntakeCount", t.routeIntakeCount)
      .Member("varianceAlertCount", t.varianceAlertCount)
      .Member("bonusRunCount", t.bonusRunCount)
      .Member("totalBonusDeclaredKES", t.totalBonusDeclaredKES)
      .EndObject();
}

void AddProgress(JsonWriter& out, const TCoopTotals& t) {
  const double health = (t.farmerCount > 0 ? 25 : 0) + (t.weighInCount > 0 ? 35 : 0) +
                        (t.unmatchedMpesaCount == 0 ? 20 : 0) + (t.payoutCount > 0 ? 20 : 0);
  const char* status = t.farmerCount == 0    ? "Ready for Farmers"
                       : t.weighInCount == 0 ? "Ready for Scale"
                                             : "Buying Center Active";
  out.Key("progress").BeginObject().Member("healthPct", health).Member("statusLabel", status);
  out.Key("milestones").BeginArray();
  AddMilestone(out, "quality_shield", "Lactometer & Quality Guard",
               "Blocks spoiled, watered, or high-moisture deliveries from contaminating bulk intake",
               "fa-shield-halved", true);
  AddMilestone(out, "scale_active", "Tare-Deducted Scale Tickets",
               "Computes Net Qty = Gross - Can/Sack Tare and deducts chilling/milling levy "
               "automatically",
               "fa-scale-balanced", t.weighInCount > 0);
  AddMilestone(out, "adv_cap", "75% Advance-Limit Shield",
               "Prevents Agro-Vet store or cash advances from exceeding accrued farmer produce "
               "value",
               "fa-wheat-awn", t.farmerCount > 0);
  AddMilestone(out, "mpesa_clean", "Farmer Paybill Matched",
               "Matches FarmerNo (Shares) and FarmerNo-ADV (Store Check-Off) with zero unmatched "
               "items",
               "fa-bolt", t.farmerCount > 0 && t.unmatchedMpesaCount == 0);
  AddMilestone(out, "payroll_paid", "Check-Off Payout Settled",
               "Recovers open input advances automatically before disbursing net farmer payout",
               "fa-sack-dollar", t.payoutCount > 0);
  out.EndArray().EndObject();
}

}  // namespace

void AddMilestone(JsonWriter& out, const char* code, const char* title, const char* desc,
                  const char* icon, bool unlocked) {
  out.BeginObject()
      .Member("code", code)
      .Member("title", title)
      .Member("desc", desc)
      .Member("icon", icon)
      .Member("unlocked", unlocked)
      .EndObject();
}

void BuildSettingsJson(JsonWriter& out, const TCoopSettings& s) {
  out.BeginObject()
      .Member("coopName", s.coop_name)
      .Member("coopType", s.coop_type)
      .Member("tagline", s.tagline)
      .Member("addressLine", s.address_line)
      .Member("phoneEmail", s.phone_email)
      .Member("coopRegInfo", s.coop_reg_info)
      .Member("paybillBankInfo", s.paybill_bank_info)
      .Member("produceName", s.produce_name)
      .Member("unitName", s.unit_name)
      .Member("unitShort", s.unit_short)
      .Member("qualityMetricLabel", s.quality_metric_label)
      .Member("levyLabel", s.levy_label)
      .Member("routeZoneLabel", s.route_zone_label)
      .Member("baseRatePerUnitKES", s.base_rate_kes)
      .Member("levyPerUnitKES", s.levy_per_unit_kes)
      .Member("maxAdvancePct", s.max_advance_pct)
      .Member("receiptFooter", s.receipt_footer)
      .Member("logoDataURI", s.logo_data_uri)
      .Member("brandColor", s.brand_color)
      .Member("sign1Title", s.sign1_title)
      .Member("sign2Title", s.sign2_title)
      .Member("sign3Title", s.sign3_title)
      .EndObject();
}

std::string BuildStateJson(TCoopDB& db) {
  TCoopDB::ReadSnapshot snapshot(db);  // totals and lists from one state of the file
  const TCoopTotals totals = db.LoadTotals();
  JsonWriter out;
  out.Reserve(256 * 1024);
  out.BeginObject().Key("settings");
  BuildSettingsJson(out, db.LoadSettings());
  AddKpis(out, totals);
  AddProgress(out, totals);
  for (const List& list : kLists) AddList(out, db, list);
  out.EndObject();
  return out.Take();
}

}  // namespace zc
