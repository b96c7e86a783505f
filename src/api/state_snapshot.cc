/*
 * Builds the JSON state document by running SQL queries and writing their rows straight into one
 * writer, steered by a table that pairs each list with its queries and fields. A reply first
 * issues a change cursor, then reads settings, totals and lists inside one read snapshot. A caller
 * that presents an earlier cursor gets the shorter form only while the temp change table can still
 * account for everything since it; in other cases the full document is built. The cursor must be
 * issued before the reading, because it is compared with the old one beforehand and with the data
 * version afterwards.
 */
#include "api/state_snapshot.h"

#include <optional>
#include <vector>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// How one list member of the document is read from its query.
enum class Kind { kText, kInteger, kNumber };
// Ties one JSON key to one result column. The kind picks the reader and writer calls in AddList,
// so it settles whether the value appears as a string, an integer or a real number.
struct Field {
  const char* key;
  const char* column;
  Kind kind;
};
// One entry becomes one array of the document. Both queries feed the same fields, so changed_sql
// must return every column that sql does, and it must contain :since because ListQuery binds it.
struct List {
  const char* member;
  const char* sql;
  // The rows changed since the generation :since (see ledger/change_log.h), in the same order;
  // null for a list that is always sent whole.
  const char* changed_sql;
  // Keys are written in this order for each row.
  std::vector<Field> fields;
};

// The order here is the order of the arrays in the document. The lists capped by LIMIT, at 40 to
// 80 rows, have no change query and are sent whole each time. The two uncapped lists, farmers and
// unmatchedMpesa, have one. Their change queries join the live table, so a row that has since been
// deleted drops out of the result without a trace; CanAnswerSince and closedUnmatchedIds make up
// for that.
const List kLists[] = {
    {"farmers",
     "SELECT * FROM farmers ORDER BY farmer_no ASC;",
     "SELECT f.* FROM temp.ledger_changes c JOIN farmers f ON f.id = c.id"
     " WHERE c.kind = 'farmer' AND c.gen > :since ORDER BY f.farmer_no ASC;",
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
     nullptr,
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
     nullptr,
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
     nullptr,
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
     "SELECT m.* FROM temp.ledger_changes c JOIN mpesa_unmatched m ON m.id = c.id"
     " WHERE c.kind = 'receipt' AND c.gen > :since AND m.status = 'OPEN' ORDER BY m.id DESC;",
     {{"id", "id", Kind::kInteger},
      {"refCode", "ref_code", Kind::kText},
      {"senderPhone", "sender_phone", Kind::kText},
      {"senderName", "sender_name", Kind::kText},
      {"acctHint", "acct_hint", Kind::kText},
      {"amountKES", "amount_kes", Kind::kNumber}}},
    {"routeIntakes",
     "SELECT * FROM route_intakes ORDER BY id DESC LIMIT 80;",
     nullptr,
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
     nullptr,
     {{"id", "id", Kind::kInteger},
      {"runDate", "run_date", Kind::kText},
      {"periodLabel", "period_label", Kind::kText},
      {"bonusRatePerKg", "bonus_rate_per_kg", Kind::kNumber},
      {"eligibleFarmers", "eligible_farmers", Kind::kInteger},
      {"totalKg", "total_kg", Kind::kNumber},
      {"totalBonusKES", "total_bonus_kes", Kind::kNumber},
      {"notes", "notes", Kind::kText}}},
};

// Receipts that left the open list since the generation, newest first.
constexpr const char* kClosedReceiptsSql =
    "SELECT c.id FROM temp.ledger_changes c LEFT JOIN mpesa_unmatched m ON m.id = c.id"
    " WHERE c.kind = 'receipt' AND c.gen > :since AND (m.status IS NULL OR m.status <> 'OPEN')"
    " ORDER BY c.id DESC;";

// The list's rows; only those changed since the generation when there is one.
TCoopDB::Query ListQuery(TCoopDB& db, const List& list, std::optional<int64_t> since) {
  // Both conditions are needed: a full document has no generation to bind, and a capped list has
  // no change query even when there is one.
  if (!since || !list.changed_sql) return db.OpenQuery(list.sql);
  TCoopDB::Query q = db.Prepare(list.changed_sql);
  // Next steps to the first row here, so that AddList can test Eof straight away, just as it does
  // for a query from OpenQuery.
  q.Bind(":since", *since).Next();
  return q;
}

// Writes the member even when the query gives no rows, as an empty array. In a change document an
// empty "farmers" therefore means that none changed, not that there are none.
void AddList(JsonWriter& out, TCoopDB& db, const List& list, std::optional<int64_t> since) {
  out.Key(list.member).BeginArray();
  for (TCoopDB::Query q = ListQuery(db, list, since); !q.Eof(); q.Next()) {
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

// Takes the same totals object as AddProgress, so the counts shown here and the milestones derived
// from them cannot disagree within one document.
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
  // The four weights add up to 100. With farmers and weigh-ins present, three unmatched receipts
  // and no payout, the result is 25 + 35 + 0 + 0 = 60. An empty ledger already scores 20, since it
  // has no unmatched receipts.
  const double health = (t.farmerCount > 0 ? 25 : 0) + (t.weighInCount > 0 ? 35 : 0) +
                        (t.unmatchedMpesaCount == 0 ? 20 : 0) + (t.payoutCount > 0 ? 20 : 0);
  // The tests run in order, so having no farmers decides the label first and weigh-ins are looked
  // at only after that.
  const char* status = t.farmerCount == 0    ? "Ready for Farmers"
                       : t.weighInCount == 0 ? "Ready for Scale"
                                             : "Buying Center Active";
  // The "progress" object stays open here, so that the milestones become a member of it; the last
  // line of the function closes the array and then the object.
  out.Key("progress").BeginObject().Member("healthPct", health).Member("statusLabel", status);
  out.Key("milestones").BeginArray();
  // This milestone is unlocked unconditionally; the others depend on the totals.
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
  // Zero unmatched receipts is not enough by itself: without the farmer test an empty ledger would
  // show this as achieved.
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

// Writes one complete object and no key, so the caller must have an array open, as AddProgress
// does.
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

// Writes the object without a key of its own. BuildDocument therefore writes "settings" first, and
// the same function can also produce the object by itself.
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
      .Member("smsReceipts", s.sms_receipts)
      .EndObject();
}

namespace {

// The document, whole or (with since) as the changes since that generation.
std::string BuildDocument(TCoopDB& db, std::optional<int64_t> since, const ChangeCursor& cursor) {
  TCoopDB::ReadSnapshot snapshot(db);  // totals and lists from one state of the file
  const TCoopTotals totals = db.LoadTotals();
  JsonWriter out;
  // Starting capacity only, to save regrowth: 16 KB for a change document and 256 KB for a full
  // one. Longer output still fits.
  out.Reserve(since ? 16 * 1024 : 256 * 1024);
  out.BeginObject().Key("settings");
  BuildSettingsJson(out, db.LoadSettings());
  AddKpis(out, totals);
  AddProgress(out, totals);
  // Settings, totals and progress above are written in full in both forms; since narrows only the
  // lists that have a change query.
  for (const List& list : kLists) AddList(out, db, list, since);
  if (since) {
    out.Key("closedUnmatchedIds").BeginArray();
    // A receipt that is no longer open fails the filter of the "unmatchedMpesa" change query, so
    // its id has to be reported separately. If receipt 7 is closed at generation 12, a reader
    // holding generation 11 finds 7 here. The LEFT JOIN keeps receipts whose row is gone: their
    // status reads as NULL, which counts as closed.
    TCoopDB::Query q = db.Prepare(kClosedReceiptsSql);
    for (q.Bind(":since", *since).Next(); !q.Eof(); q.Next()) out.Integer(q.Int("id"));
    // Only the change form carries the cursor inside the JSON. For a full document it travels just
    // in the cursor field of StateReply.
    out.EndArray().Member("cursor", cursor.ToString());
  }
  out.EndObject();
  return out.Take();
}

// Whether the changes since the cursor can be told: it is of this connection's run, no other
// connection has committed since it was issued, and no farmer has been removed since.
bool CanAnswerSince(TCoopDB& db, const ChangeCursor& since, const ChangeCursor& now) {
  // Generations can be compared only within one run and one data version, because the temp table
  // belongs to this connection and cannot be relied on for the commits of another. A generation
  // equal to the current one is refused as well: with both at 12, the caller gets the full
  // document.
  if (since.run != now.run || since.data_version != now.data_version ||
      since.generation >= now.generation)
    return false;
  // The document has no member for removed farmers, and the join in the "farmers" change query
  // would leave them out silently, so the reader would keep showing them. One removal since the
  // cursor is enough to require the full document, hence LIMIT 1.
  TCoopDB::Query removed = db.Prepare(
      "SELECT 1 AS hit FROM temp.ledger_changes WHERE kind = 'farmer_removed' AND gen > :since"
      " LIMIT 1;");
  removed.Bind(":since", since.generation).Next();
  // Being at the end after the first step means that no removal was found.
  return removed.Eof();
}

}  // namespace

// Drops the cursor text, though one is still issued on the way.
std::string BuildStateJson(TCoopDB& db) { return BuildStateReply(db).json; }

StateReply BuildStateReply(TCoopDB& db) {
  // Issued before anything is read, so the cursor never claims a state later than the one in the
  // document.
  const ChangeCursor now = db.IssueChangeCursor();
  return {BuildDocument(db, std::nullopt, now), now.ToString()};
}

// Answers with the changes if it can and with the full document if not. The reply has the same
// type in both cases; the "cursor" member inside the JSON marks the change form.
StateReply BuildStateReplySince(TCoopDB& db, std::string_view since_text) {
  const ChangeCursor now = db.IssueChangeCursor();
  const std::optional<ChangeCursor> since = ChangeCursor::Parse(since_text);
  // The parse test comes first, because the cursor is dereferenced in the second. The fallback
  // issues a cursor of its own, so the reply carries that one and not the one taken above.
  if (!since || !CanAnswerSince(db, *since, now)) return BuildStateReply(db);
  std::string json = BuildDocument(db, since->generation, now);
  // Another connection committed while the changes were read: they may be incomplete.
  if (db.DataVersion() != now.data_version) return BuildStateReply(db);
  // The cursor returned is the one the change document also contains, so the next request can
  // continue from either copy.
  return {std::move(json), now.ToString()};
}

}  // namespace zc
