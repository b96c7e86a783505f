/*
 * Answers the ledger's requests: each handler here takes its input from the JSON body or the
 * query, calls TCoopDB, and turns the resulting record or error text into an answer. LedgerRouter
 * finds the handler in the table at the end and runs it under the ledger lock. Answers that carry
 * a weigh-in, advance or payout document are functions the router calls after releasing the lock;
 * the other handlers here return a finished reply. A handler that leaves an SMS receipt to send
 * sets ctx.receipt_queued, and the router notifies the sender once the lock is free.
 */
#include "api/ledger_routes.h"

#include <chrono>
#include <optional>

#include "api/json_text.h"
#include "api/state_snapshot.h"
#include "documents/receipt_formatter.h"
#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "api/scale_reader.h"

namespace zc {

namespace {

// How long after the scale showed a stable weight a weigh-in may still be posted with it.
constexpr std::chrono::minutes kScaleWeightKeptFor{5};
// The 5 minutes are spelled out in the text, so it must be changed together with
// kScaleWeightKeptFor.
constexpr const char* kNotFromScale =
    "The gross weight is not a stable weight the scale showed in the last 5 minutes. Take the "
    "weight from the scale again, or type it.";

// For a request whose JsonBody() is empty; the handlers test this before they touch the ledger.
ApiReply Unreadable() { return ErrorReply(400, kUnreadableInput); }
// The ledger's own error text goes to the client as it stands.
ApiReply Refused(const std::string& message) { return ErrorReply(400, message); }
// A refusal naming a ticket or voucher that does not exist is answered as the view routes do.
ApiReply RefusedOrNotFound(const std::string& message) {
  // The case is told by comparing the whole text, so the ledger must report exactly these
  // constants. A message reworded in one place only would turn the 404 into a 400.
  const bool missing = message == kWeighInNotFound || message == kAdvanceNotFound;
  return ErrorReply(missing ? 404 : 400, message);
}

// Closes the object that SuccessStart opened and takes the text out of the writer, so this must be
// the last use of it.
ApiReply Success(JsonWriter& out) { return {200, out.EndObject().Take()}; }

// {"ok":true, ... : the caller adds its members, then Success().
JsonWriter SuccessStart() {
  // The object is left open on purpose: a caller that returns without Success() would send
  // unfinished JSON.
  JsonWriter out;
  out.BeginObject().Member("ok", true);
  return out;
}

// "smsReceipt": the receipt's state and its last try. The text and the phone stay in the
// ledger: the ticket already shows what the text says.
void AddReceipt(JsonWriter& out, const TSmsReceipt& r) {
  // Writes a nested object and closes it again, so the caller can go on adding members to the
  // outer one.
  out.Key("smsReceipt")
      .BeginObject()
      .Member("state", r.state)
      .Member("tries", r.tries)
      .Member("lastError", r.last_error)
      .Member("updatedAt", r.updated_at)
      .EndObject();
}

// The documents are rendered from copies of the record and the settings after the ledger lock
// is released, so the next posting need not wait for them. A ticket without a receipt has no
// "smsReceipt"; "weightSource" ("scale" or "typed") is left out for a reversal and for tickets
// posted before the source was kept.
LedgerAnswer WeighInReply(const RouteContext& ctx, const TWeighInRecord& record,
                          std::optional<TSmsReceipt> receipt) {
  // The settings are loaded while the lambda is being built, which is still under the lock. The
  // lambda must not capture ctx: the router passes a temporary RouteContext that is gone by the
  // time the lambda runs, and the database may not be used without the lock.
  return [record, settings = ctx.db.LoadSettings(), receipt = std::move(receipt)] {
    JsonWriter out = SuccessStart();
    out.Member("ticketNo", record.ticket_no)
        .Member("slipHTML", TReceiptFormatter::WeighInCertificateHtml(record, settings))
        .Member("thermal80mm", TReceiptFormatter::WeighInThermalText(record, settings));
    if (receipt) AddReceipt(out, *receipt);
    if (!record.weight_source.empty()) out.Member("weightSource", record.weight_source);
    return Success(out);
  };
}

// Serves both a new advance and a later view of it, so the page gets the same members either way.
// As in WeighInReply, the record and settings are captured by value because rendering happens
// after the lock is released.
LedgerAnswer AdvanceReply(const RouteContext& ctx, const TInputAdvanceRecord& record) {
  return [record, settings = ctx.db.LoadSettings()] {
    JsonWriter out = SuccessStart();
    out.Member("voucherNo", record.voucher_no)
        .Member("voucherHTML", TReceiptFormatter::AdvanceVoucherHtml(record, settings));
    return Success(out);
  };
}

// Shared by the payout posting and its view. A voucher viewed again is rendered with the settings
// as they are now, since they are loaded for each reply and not taken from the posting.
LedgerAnswer PayoutReply(const RouteContext& ctx, const TFarmerPayoutRecord& record) {
  return [record, settings = ctx.db.LoadSettings()] {
    JsonWriter out = SuccessStart();
    out.Member("voucherNo", record.voucher_no)
        .Member("voucherHTML", TReceiptFormatter::PayoutVoucherHtml(record, settings));
    return Success(out);
  };
}

// Replaces the field when the body holds the member with the right JSON type.
void MergeText(const nlohmann::json& body, const char* key, std::string& field) {
  // The field's present value is passed as the fallback, so a member that is absent or of another
  // type writes the field back unchanged.
  field = TextMember(body, key, field);
}
void MergeNumber(const nlohmann::json& body, const char* key, double& field) {
  field = NumberMember(body, key, field);
}

}  // namespace

// The presence of "since" decides between the full state and the reply built from that cursor. The
// new cursor travels in a header beside the JSON, so the body needs no member for it.
LedgerAnswer StateRoute(const RouteContext& ctx) {
  StateReply state = ctx.request.HasParam("since")
                         ? BuildStateReplySince(ctx.db, ctx.request.Param("since"))
                         : BuildStateReply(ctx.db);
  return ApiReply{200, std::move(state.json), {{"X-State-Cursor", std::move(state.cursor)}}};
}

LedgerAnswer PresetRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  // Starting from the stored settings keeps whatever ApplyCoopPreset does not set. Without a
  // usable "coopType" the dairy preset is applied.
  TCoopSettings settings = ctx.db.LoadSettings();
  TCoopDB::ApplyCoopPreset(TextMember(*body, "coopType", "dairy_coop"), settings);
  std::string error;
  if (!ctx.db.SaveSettings(settings, error)) return Refused(error);
  return PlainSuccess();
}

LedgerAnswer SettingsRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  // Load, merge and save all happen under the router's lock, so two requests that each change part
  // of the settings cannot undo one another. A body of {"levyPerUnitKES":2} changes the levy and
  // saves every other field as it was loaded.
  TCoopSettings s = ctx.db.LoadSettings();
  MergeText(*body, "coopName", s.coop_name);
  MergeText(*body, "tagline", s.tagline);
  MergeText(*body, "addressLine", s.address_line);
  MergeText(*body, "phoneEmail", s.phone_email);
  MergeText(*body, "coopRegInfo", s.coop_reg_info);
  MergeText(*body, "paybillBankInfo", s.paybill_bank_info);
  MergeText(*body, "produceName", s.produce_name);
  MergeText(*body, "unitName", s.unit_name);
  MergeText(*body, "unitShort", s.unit_short);
  MergeText(*body, "qualityMetricLabel", s.quality_metric_label);
  MergeText(*body, "levyLabel", s.levy_label);
  MergeText(*body, "routeZoneLabel", s.route_zone_label);
  MergeNumber(*body, "baseRatePerUnitKES", s.base_rate_kes);
  MergeNumber(*body, "levyPerUnitKES", s.levy_per_unit_kes);
  MergeNumber(*body, "maxAdvancePct", s.max_advance_pct);
  MergeText(*body, "receiptFooter", s.receipt_footer);
  MergeText(*body, "logoDataURI", s.logo_data_uri);
  MergeText(*body, "brandColor", s.brand_color);
  MergeText(*body, "sign1Title", s.sign1_title);
  MergeText(*body, "sign2Title", s.sign2_title);
  MergeText(*body, "sign3Title", s.sign3_title);
  // WeighInRoute reads this switch after each posting to decide whether to look for a receipt.
  s.sms_receipts = BoolMember(*body, "smsReceipts", s.sms_receipts);
  std::string error;
  // The merged settings are saved as a whole: one refused value means none of the changes in this
  // body is reported as saved.
  if (!ctx.db.SaveSettings(s, error)) return Refused(error);
  return PlainSuccess();
}

// Passes the members on as they come and leaves judging them to SaveFarmer, which also fills in
// farmer_id. A repeat under an action identity already applied is answered by the router before it
// gets here, and that reply has no "farmerId", so a client cannot count on the member after a
// resend.
LedgerAnswer FarmerRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  int32_t farmer_id = 0;
  std::string error;
  if (!ctx.db.SaveFarmer({.farmer_no = TextMember(*body, "farmerNo"),
                          .full_name = TextMember(*body, "fullName"),
                          .phone = TextMember(*body, "phone"),
                          .route_zone = TextMember(*body, "routeZone"),
                          .bank_mpesa_info = TextMember(*body, "bankMpesaInfo"),
                          .initial_shares_kes = NumberMember(*body, "initialSharesKES")},
                         farmer_id, error))
    return Refused(error);
  JsonWriter out = SuccessStart();
  out.Member("farmerId", farmer_id);
  return Success(out);
}

LedgerAnswer WeighInRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  // A weight said to come from the scale must be one the scale showed as stable lately: the
  // farmer's word against a typed weight.
  const double gross_weight = NumberMember(*body, "grossWeight");
  // Any other value, or none, makes the weight a typed one, which is posted without asking the
  // scale.
  const bool from_scale = TextMember(*body, "weightSource") == "scale";
  // Testing ctx.scale first guards the call when no scale is connected; such a weigh-in is then
  // refused with the same message. This comes before the posting, so a refusal leaves the ledger
  // untouched.
  if (from_scale && !(ctx.scale && ctx.scale->SawStable(gross_weight, kScaleWeightKeptFor)))
    return Refused(kNotFromScale);
  TWeighInRecord record;
  std::string error;
  // The designated initializers must stay in the order in which the fields are declared; C++
  // rejects them otherwise. The defaults given here, such as "Morning AM" and "GRADE_A", stand in
  // for members the body lacks.
  if (!ctx.db.RecordWeighIn({.farmer_id = IntegerMember(*body, "farmerId"),
                             .delivery_date = TextMember(*body, "deliveryDate"),
                             .session_name = TextMember(*body, "sessionName", "Morning AM"),
                             .quality_grade = TextMember(*body, "qualityGrade", "GRADE_A"),
                             .quality_metric = TextMember(*body, "qualityMetric"),
                             .gross_weight = gross_weight,
                             .tare_weight = NumberMember(*body, "tareWeight"),
                             .custom_rate_kes = NumberMember(*body, "customRateKES"),
                             .notes = TextMember(*body, "notes"),
                             .weight_from_scale = from_scale},
                            record, error))
    return Refused(error);
  // Only a posting made with receipts on has one.
  std::optional<TSmsReceipt> receipt;
  // With receipts off the lookup is skipped and the reply has no "smsReceipt". The lookup needs
  // record.id, which is known only after the posting.
  if (ctx.db.LoadSettings().sms_receipts) receipt = ctx.db.LoadSmsReceipt(record.id);
  // ctx is const, but this member refers to the router's own flag, so setting it reaches Route. A
  // receipt in another state does not wake the sender.
  if (receipt && receipt->state == "pending") ctx.receipt_queued = true;
  return WeighInReply(ctx, record, std::move(receipt));
}

LedgerAnswer WeighViewRoute(const RouteContext& ctx) {
  TWeighInRecord record;
  if (!ctx.db.LoadWeighIn(ctx.request.Param("no"), record))
    return ErrorReply(404, kWeighInNotFound);
  // The receipt is looked up whatever the setting says now, so a ticket posted while receipts were
  // on still shows its receipt after they are switched off.
  return WeighInReply(ctx, record, ctx.db.LoadSmsReceipt(record.id));
}

LedgerAnswer ReceiptResendRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  // The trimmed number is used both for the lookup and in the reply, so blanks typed around it do
  // no harm.
  const std::string ticket = Trim(TextMember(*body, "ticketNo"));
  TSmsReceipt receipt;
  std::string error;
  if (!ctx.db.ResendSmsReceipt(ticket, UnixMillis(), receipt, error)) return RefusedOrNotFound(error);
  // Set only once the ledger has accepted the resend. Unlike in WeighInRoute, the receipt's state
  // is not tested first.
  ctx.receipt_queued = true;
  JsonWriter out = SuccessStart();
  out.Member("ticketNo", ticket);
  AddReceipt(out, receipt);
  return Success(out);
}

// The ledger decides whether the advance is allowed, and its refusal is passed on as a 400. On
// success the reply is built from the record it filled in, not from the request.
LedgerAnswer AdvanceRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  TInputAdvanceRecord record;
  std::string error;
  if (!ctx.db.IssueAdvance({.farmer_id = IntegerMember(*body, "farmerId"),
                            .advance_kind = TextMember(*body, "advanceKind", "Agro-Input Store"),
                            .item_summary = TextMember(*body, "itemSummary"),
                            .ref_code = TextMember(*body, "refCode"),
                            .amount_kes = NumberMember(*body, "amountKES")},
                           record, error))
    return Refused(error);
  return AdvanceReply(ctx, record);
}

// Returns the same JSON as the posting did, or a 404 with the constant that RefusedOrNotFound also
// recognises.
LedgerAnswer AdvanceViewRoute(const RouteContext& ctx) {
  TInputAdvanceRecord record;
  if (!ctx.db.LoadAdvance(ctx.request.Param("no"), record))
    return ErrorReply(404, kAdvanceNotFound);
  return AdvanceReply(ctx, record);
}

LedgerAnswer WeighInReversalRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  // Kept in a variable because the reply names it again, next to the number of the reversal.
  const std::string original = Trim(TextMember(*body, "ticketNo"));
  TWeighInRecord reversal;
  std::string error;
  if (!ctx.db.ReverseWeighIn(original, TextMember(*body, "reason"), reversal, error))
    return RefusedOrNotFound(error);
  JsonWriter out = SuccessStart();
  // "ticketNo" is the reversal's own new ticket, while "reversedTicketNo" is the one the request
  // named. The totals come from the reversal's record, so the page can update the farmer without
  // loading the state again.
  out.Member("ticketNo", reversal.ticket_no)
      .Member("reversedTicketNo", original)
      .Member("farmerNo", reversal.farmer_no)
      .Member("totalNetQty", reversal.cumulative_qty_after)
      .Member("accruedEarningsKES", reversal.accrued_after_kes);
  return Success(out);
}

// Follows WeighInReversalRoute, with one more result: credited_back is filled in by the ledger
// beside the record, since the reply reports it separately from the open advances. An unknown
// voucher gives a 404, any other refusal a 400.
LedgerAnswer AdvanceReversalRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  const std::string original = Trim(TextMember(*body, "voucherNo"));
  TInputAdvanceRecord reversal;
  double credited_back = 0;
  std::string error;
  if (!ctx.db.ReverseAdvance(original, TextMember(*body, "reason"), reversal, credited_back,
                             error))
    return RefusedOrNotFound(error);
  JsonWriter out = SuccessStart();
  out.Member("voucherNo", reversal.voucher_no)
      .Member("reversedVoucherNo", original)
      .Member("farmerNo", reversal.farmer_no)
      .Member("openAdvancesKES", reversal.open_advances_after_kes)
      .Member("accruedEarningsKES", reversal.accrued_at_issue_kes)
      .Member("creditedBackKES", credited_back);
  return Success(out);
}

// The request carries no amount to pay: it names the farmer, the mode, a reference and the share
// to retain, and the ledger works out the rest. A client therefore cannot post a payout from a
// stale balance it has on screen.
LedgerAnswer PayoutRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  TFarmerPayoutRecord record;
  std::string error;
  if (!ctx.db.PayoutFarmer({.farmer_id = IntegerMember(*body, "farmerId"),
                            .payment_mode = TextMember(*body, "paymentMode", "M-Pesa B2C"),
                            .ref_code = TextMember(*body, "refCode"),
                            .share_retain_kes = NumberMember(*body, "shareRetainKES"),
                            .notes = TextMember(*body, "notes")},
                           record, error))
    return Refused(error);
  return PayoutReply(ctx, record);
}

LedgerAnswer PayoutViewRoute(const RouteContext& ctx) {
  TFarmerPayoutRecord record;
  // The message is written out here because RefusedOrNotFound does not compare against it; no
  // other handler here needs it.
  if (!ctx.db.LoadPayout(ctx.request.Param("no"), record))
    return ErrorReply(404, "Payout voucher not found.");
  return PayoutReply(ctx, record);
}

// The client sends the two weights and the rate. Variance, shrinkage, transporter pay and status
// are read back from the record the ledger filled in, so the page shows the recorded figures and
// not its own arithmetic.
LedgerAnswer RouteIntakeRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  TRouteIntakeRecord record;
  std::string error;
  if (!ctx.db.RecordRouteIntake({.intake_date = TextMember(*body, "intakeDate"),
                                 .session_shift = TextMember(*body, "sessionShift", "Full Day"),
                                 .route_name = TextMember(*body, "routeName"),
                                 .transporter_name = TextMember(*body, "transporterName"),
                                 .route_weighed_qty = NumberMember(*body, "routeWeighedKg"),
                                 .plant_received_qty = NumberMember(*body, "plantReceivedKg"),
                                 .rate_per_unit = NumberMember(*body, "ratePerKg")},
                                record, error))
    return Refused(error);
  JsonWriter out = SuccessStart();
  out.Member("id", record.id)
      .Member("routeWeighedKg", record.route_weighed_kg)
      .Member("plantReceivedKg", record.plant_received_kg)
      .Member("varianceKg", record.variance_kg)
      .Member("shrinkagePct", record.shrinkage_pct)
      .Member("transporterPayKES", record.transporter_pay_kes)
      .Member("status", record.status);
  return Success(out);
}

LedgerAnswer BonusRunRoute(const RouteContext& ctx) {
  const auto& body = ctx.request.JsonBody();
  if (!body) return Unreadable();
  TBonusRunRecord record;
  std::string error;
  if (!ctx.db.RecordBonusRun({.run_date = TextMember(*body, "runDate"),
                              .period_label = TextMember(*body, "periodLabel"),
                              .bonus_rate_per_unit = NumberMember(*body, "bonusRatePerKg"),
                              .notes = TextMember(*body, "notes")},
                             record, error))
    return Refused(error);
  // The schedule is rendered here, under the lock, because ReportHtml reads from the database
  // itself. It cannot be left for later as the vouchers are, so other ledger requests wait while
  // it is built.
  JsonWriter out = SuccessStart();
  out.Member("id", record.id)
      .Member("eligibleFarmers", record.eligible_farmers)
      .Member("totalKg", record.total_kg)
      .Member("totalBonusKES", record.total_bonus_kes)
      .Member("scheduleHTML", TReceiptFormatter::ReportHtml(ctx.db, "bonus", 0));
  return Success(out);
}

// A path is served only if it is listed here with its method. The four postings named in
// IsQueueablePosting must keep the same spelling there; if a path changed in one place only, its
// postings would lose their action identity and a resend could post twice.
std::span<const Route<LedgerHandler>> LedgerRoutes() {
  // Being static, the table outlives the call, so the span that is returned stays valid.
  static constexpr Route<LedgerHandler> kRoutes[] = {
      {"GET", "/api/state", StateRoute},
      {"POST", "/api/preset", PresetRoute},
      {"POST", "/api/settings", SettingsRoute},
      {"POST", "/api/farmer", FarmerRoute},
      {"POST", "/api/weigh-in", WeighInRoute},
      {"GET", "/api/weigh-view", WeighViewRoute},
      {"POST", "/api/receipt-resend", ReceiptResendRoute},
      {"POST", "/api/advance", AdvanceRoute},
      {"GET", "/api/advance-view", AdvanceViewRoute},
      {"POST", "/api/weigh-in-reversal", WeighInReversalRoute},
      {"POST", "/api/advance-reversal", AdvanceReversalRoute},
      {"POST", "/api/payout", PayoutRoute},
      {"GET", "/api/payout-view", PayoutViewRoute},
      {"POST", "/api/route-intake", RouteIntakeRoute},
      {"POST", "/api/bonus-run", BonusRunRoute},
      {"POST", "/api/import-mpesa", ImportMpesaRoute},
      {"POST", "/api/assign-unmatched", AssignUnmatchedRoute},
      {"POST", "/api/template", TemplateRoute},
      {"GET", "/api/report-preview", ReportPreviewRoute},
      {"POST", "/api/export-reports", ExportReportsRoute},
      {"GET", "/api/farmer-account", FarmerAccountRoute},
      {"GET", "/api/day-summary", DaySummaryRoute},
  };
  return kRoutes;
}

}  // namespace zc
