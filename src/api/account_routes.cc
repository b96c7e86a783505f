// The read-only views for the clerk: one farmer's full account and one day's figures.
#include <optional>
#include <string>

#include "api/json_text.h"
#include "api/ledger_routes.h"
#include "documents/receipt_formatter.h"
#include "ledger/coop_db.h"
#include "ledger/day_summary.h"
#include "ledger/farmer_account.h"
#include "platform/local_time.h"

namespace zc {

namespace {

// A date parameter: the default when absent or blank, nothing when it is not "yyyy-mm-dd".
std::optional<std::string> DateParam(const ApiRequest& req, const char* name,
                                     std::string fallback) {
  const std::string text = req.Param(name);
  if (text.empty()) return fallback;
  // An empty optional means a malformed date, while an empty string means no date was given. The
  // fallback skips this check, so callers may pass "" for an open bound.
  if (!IsIsoDate(text)) return std::nullopt;
  return text;
}

// Writes into an object the caller has already opened and closes only its own, so calls can be
// chained between other members.
void WriteBalances(JsonWriter& out, std::string_view key, const TAccountBalances& b) {
  out.Key(key)
      .BeginObject()
      .Member("accruedKES", b.accrued)
      .Member("openAdvancesKES", b.open_advances)
      .Member("sharesKES", b.shares)
      .EndObject();
}

// One lambda writes both the per-session entries and the day's total, so "intake" has the same
// members as an element of "sessions".
void WriteDay(JsonWriter& out, std::string_view key, const TDayFigures& d) {
  const auto intake = [&out](const TSessionIntake& s) {
    out.BeginObject()
        .Member("session", s.session)
        .Member("netQty", s.net_qty)
        .Member("netCreditedKES", s.net_credited_kes)
        .Member("tickets", s.tickets)
        .Member("reversals", s.reversals)
        .Member("farmersServed", s.farmers)
        .Member("rejectedDeliveries", s.rejected)
        .EndObject();
  };
  out.Key(key).BeginObject().Member("date", d.date).Key("sessions").BeginArray();
  for (const TSessionIntake& s : d.sessions) intake(s);
  out.EndArray().Key("intake");
  // The total is taken as loaded, not added up from the sessions written above.
  intake(d.total);
  out.Member("advanceCount", d.advance_count)
      .Member("advancesKES", d.advances_kes)
      .Member("payoutCount", d.payout_count)
      .Member("payoutsNetKES", d.payouts_net_kes)
      .Member("payoutsRecoveredKES", d.payouts_recovered_kes)
      .Member("payoutsRetainedKES", d.payouts_retained_kes)
      .EndObject();
}

}  // namespace

// The replies, rendered after the ledger lock is released.
static ApiReply FarmerAccountReply(const TFarmerAccount& account, const TCoopSettings& settings);
// Being declared static here, the later definition keeps internal linkage without repeating the
// keyword.
static ApiReply DaySummaryReply(const TDayFigures& day, const TDayFigures& before);

// Checks the parameters and reads everything from the ledger here, then returns a callable that
// renders the reply from its own copies.
LedgerAnswer FarmerAccountRoute(const RouteContext& ctx) {
  const int32_t farmer_id = ctx.request.IntParam("farmerId");
  const auto from = DateParam(ctx.request, "from", "");
  const auto to = DateParam(ctx.request, "to", "");
  // Fixed-width dates sort correctly as text: from "2024-05-10" to "2024-05-09" is refused, while
  // equal dates pass. An open bound skips the comparison.
  if (!from || !to || (!from->empty() && !to->empty() && *from > *to))
    return ErrorReply(400, kUnreadableInput);
  TFarmerAccount account;
  // IntParam gives 0 for a missing or malformed id, so "12a" ends as a 404 without a ledger
  // lookup.
  if (farmer_id <= 0 || !LoadFarmerAccount(ctx.db, farmer_id, *from, *to, account))
    return ErrorReply(404, "Selected farmer was not found.");
  // The settings are read now because the callable runs after the lock is gone and must not touch
  // ctx.db.
  return [account = std::move(account), settings = ctx.db.LoadSettings()] {
    return FarmerAccountReply(account, settings);
  };
}

ApiReply FarmerAccountReply(const TFarmerAccount& account, const TCoopSettings& settings) {
  JsonWriter out;
  // Grows with the number of movements: 10 of them ask for 4096 + 12000 = 16096.
  out.Reserve(4096 + account.movements.size() * 1200);
  out.BeginObject()
      .Member("ok", true)
      .Member("farmerId", account.farmer_id)
      .Member("farmerNo", account.farmer_no)
      .Member("fullName", account.full_name)
      .Member("from", account.from)
      .Member("to", account.to);
  WriteBalances(out, "opening", account.opening);
  out.Key("movements").BeginArray();
  for (const TAccountMovement& m : account.movements) {
    out.BeginObject()
        .Member("postedAt", m.posted_at)
        .Member("kind", m.kind)
        .Member("reference", m.reference)
        .Member("details", m.details)
        .Member("paidKES", m.paid_kes);
    WriteBalances(out, "change", m.change);
    WriteBalances(out, "after", m.after);
    out.EndObject();
  }
  out.EndArray();
  WriteBalances(out, "closing", account.closing);
  // The HTML comes from the same loaded account as the figures above, so the two cannot show
  // different ledger states.
  out.Member("html", TReceiptFormatter::FarmerAccountHtml(account, settings)).EndObject();
  return {200, out.Take()};
}

LedgerAnswer DaySummaryRoute(const RouteContext& ctx) {
  const auto date = DateParam(ctx.request, "date", LocalDate());
  if (!date) return ErrorReply(400, kUnreadableInput);
  // Both days are loaded before returning, and the callable holds copies, so rendering needs no
  // ledger access.
  const TDayFigures day = LoadDayFigures(ctx.db, *date);
  const TDayFigures before = LoadDayFigures(ctx.db, WeekBefore(*date));
  return [day, before] { return DaySummaryReply(day, before); };
}

ApiReply DaySummaryReply(const TDayFigures& day, const TDayFigures& before) {
  JsonWriter out;
  out.BeginObject().Member("ok", true);
  WriteDay(out, "day", day);
  WriteDay(out, "weekBefore", before);
  return {200, out.EndObject().Take()};
}

}  // namespace zc
