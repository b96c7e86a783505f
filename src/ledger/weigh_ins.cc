// Weigh-in posting: grading and weight checks, pricing less the levy, the farmer's credit and the
// numbered scale ticket, and reading a ticket back.
#include <algorithm>

#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// GRADE_B is paid 85 percent of the base rate and every other grade the base rate, unless a rate
// was typed for this delivery.
double RatePerUnit(const std::string& grade, double custom_rate_kes, double base_rate_kes) {
  // A typed rate counts from 0.01 upwards; zero, a negative rate or NaN falls through to the
  // grade's rate.
  if (custom_rate_kes > 0.009) return TCoopDB::RoundMoney(custom_rate_kes);
  // With a base rate of 50.00 this pays 42.50.
  if (grade == "GRADE_B") return TCoopDB::RoundMoney(base_rate_kes * 0.85);
  return TCoopDB::RoundMoney(base_rate_kes);
}

}  // namespace

// Checks the input first, then does the rest in one write transaction: reads the settings and the
// farmer, computes the ticket, numbers it, and writes the farmer's new totals, the ticket, its
// weight source and, if switched on, the SMS receipt. Each refusal comes before the first write,
// returns false with error set and leaves record empty. Database failures are raised instead.
bool TCoopDB::RecordWeighIn(const TWeighInInput& input, TWeighInRecord& record,
                            std::string& error) {
  record = TWeighInRecord();
  error.clear();
  TWeighInRecord w;
  w.quality_grade = UpperAscii(Trim(input.quality_grade));
  // A blank grade is taken as GRADE_A. Trimming and upper-casing come first, so that " grade_b "
  // still gets the GRADE_B rate and "rejected" is still refused.
  if (w.quality_grade.empty()) w.quality_grade = "GRADE_A";
  // "REJECTED" begins with "REJECT" too.
  if (StartsWith(w.quality_grade, "REJECT")) {
    error =
        "QUALITY SHIELD: Rejected / adulterated produce cannot enter the clean bulk tank or silo.";
    return false;
  }
  // The comparisons let NaN through on purpose: the range check below refuses it.
  if (input.gross_weight <= 0) {
    error = "Gross scale weight must be greater than zero.";
    return false;
  }
  if (input.tare_weight < 0) {
    error = "Container / can tare weight cannot be negative.";
    return false;
  }
  // The weights are compared as stored, so the ticket's net is always gross minus tare and at
  // least 0.01.
  w.gross_weight = RoundMoney(input.gross_weight);
  w.tare_weight = RoundMoney(input.tare_weight);
  // Weights that differ only below a hundredth are refused here: 12.304 gross and 12.296 tare both
  // round to 12.30, which would leave a net of zero.
  if (w.tare_weight + 0.009 >= w.gross_weight) {
    error = "Gross scale weight must exceed the container tare weight.";
    return false;
  }

  // Opened before the farmer's totals are read, because the new totals are computed here and
  // written back as whole values; a posting between the read and the update would be lost.
  WriteTransaction txn(*this);
  const TCoopSettings& settings = LoadSettings();
  w.delivery_date = Trim(input.delivery_date);
  if (w.delivery_date.empty()) w.delivery_date = LocalDate();
  w.session_name = Trim(input.session_name);
  if (w.session_name.empty()) w.session_name = "Morning AM";

  double farmer_qty = 0, farmer_accrued = 0;
  {
    Query farmer = Prepare("SELECT * FROM farmers WHERE id = :id LIMIT 1;");
    if (!farmer.Bind(":id", input.farmer_id).Next()) {
      error = "Selected farmer record was not found.";
      return false;
    }
    // The ticket's row stores only the farmer's id. These four are copied for the caller's record
    // and for the receipt, which needs the phone.
    w.farmer_no = farmer.Text("farmer_no");
    w.full_name = farmer.Text("full_name");
    w.phone = farmer.Text("phone");
    w.route_zone = farmer.Text("route_zone");
    farmer_qty = farmer.Real("total_net_qty");
    farmer_accrued = farmer.Real("accrued_earnings_kes");
  }

  // Each figure is rounded before the next one uses it, so the printed figures agree with each
  // other. For example, 25.40 gross less 1.20 tare is 24.20 net; at 50.00 that is worth 1210.00, a
  // levy of 1.00 per unit takes 24.20, and 1185.80 is credited.
  w.net_qty = RoundMoney(w.gross_weight - w.tare_weight);
  w.rate_per_unit_kes = RatePerUnit(w.quality_grade, input.custom_rate_kes, settings.base_rate_kes);
  w.gross_value_kes = RoundMoney(w.net_qty * w.rate_per_unit_kes);
  // The levy never exceeds the gross value: at worst nothing is credited.
  w.levy_kes = std::min(RoundMoney(w.net_qty * settings.levy_per_unit_kes), w.gross_value_kes);
  w.net_credited_kes = RoundMoney(w.gross_value_kes - w.levy_kes);
  w.cumulative_qty_after = RoundMoney(farmer_qty + w.net_qty);
  w.accrued_after_kes = RoundMoney(farmer_accrued + w.net_credited_kes);
  // The raw inputs are checked along with the results: a custom rate of NaN is passed over by
  // RatePerUnit and would leave no trace in the computed figures.
  const double numbers[] = {input.gross_weight,  input.tare_weight,      input.custom_rate_kes,
                            w.gross_weight,      w.tare_weight,          w.net_qty,
                            w.rate_per_unit_kes, w.gross_value_kes,      w.levy_kes,
                            w.net_credited_kes,  w.cumulative_qty_after, w.accrued_after_kes};
  if (!std::ranges::all_of(numbers, IsLedgerNumber)) {
    error = kNumberOutOfRange;
    return false;
  }

  // Numbered before anything is written: numbering may compute the running tally from the
  // tables, which must not yet contain this posting.
  w.ticket_no = NextDocumentNo("WGH", "weigh_ins", "ticket_no");
  w.created_at = LocalTimestamp();
  w.farmer_id = input.farmer_id;
  w.quality_metric = Trim(input.quality_metric);
  w.notes = Trim(input.notes);
  Prepare("UPDATE farmers SET total_net_qty = :tq, accrued_earnings_kes = :ac WHERE id = :id;")
      .Bind(":tq", w.cumulative_qty_after)
      .Bind(":ac", w.accrued_after_kes)
      .Bind(":id", input.farmer_id)
      .Exec();
  // Sets w.id, which the weight source and the receipt below refer to, so it must come before
  // both. It takes the balance from before the credit, to work out the change in the tally.
  InsertWeighIn(w, farmer_accrued, txn.tally());
  w.weight_source = input.weight_from_scale ? "scale" : "typed";
  Prepare("INSERT INTO weigh_in_sources (weigh_in_id, gross_source) VALUES (:w, :src);")
      .Bind(":w", w.id)
      .Bind(":src", w.weight_source)
      .Exec();
  if (settings.sms_receipts) QueueSmsReceipt(w, settings);
  txn.Commit();
  // Handed over only after the commit, so a caller never gets a ticket that was not stored.
  record = std::move(w);
  return true;
}

// Stores the ticket, fills in w.id and adds the posting to change, the transaction's tally. It
// does not touch the farmer's row; the caller updates that in the same transaction.
void TCoopDB::InsertWeighIn(TWeighInRecord& w, double farmer_accrued, LedgerTally& change) {
  Prepare(
      "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name, quality_grade,"
      "   quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes, gross_value_kes,"
      "   levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes, notes, created_at)"
      " VALUES (:tn, :fid, :dd, :sn, :qg, :qm, :gw, :tw, :nq, :rt, :gv, :lv, :nc, :cq, :aa, :nt,"
      " :ca);")
      .Bind(":tn", w.ticket_no)
      .Bind(":fid", w.farmer_id)
      .Bind(":dd", w.delivery_date)
      .Bind(":sn", w.session_name)
      .Bind(":qg", w.quality_grade)
      .Bind(":qm", w.quality_metric)
      .Bind(":gw", w.gross_weight)
      .Bind(":tw", w.tare_weight)
      .Bind(":nq", w.net_qty)
      .Bind(":rt", w.rate_per_unit_kes)
      .Bind(":gv", w.gross_value_kes)
      .Bind(":lv", w.levy_kes)
      .Bind(":nc", w.net_credited_kes)
      .Bind(":cq", w.cumulative_qty_after)
      .Bind(":aa", w.accrued_after_kes)
      .Bind(":nt", w.notes)
      .Bind(":ca", w.created_at)
      .Exec();
  // Must directly follow the insert, as a later insert into another table would replace the
  // connection's last row id.
  w.id = LastInsertId();
  change.weigh_ins += 1;
  change.net_qty += Hundredths(w.net_qty);
  change.gross_value += Hundredths(w.gross_value_kes);
  change.levy += Hundredths(w.levy_kes);
  // Taken from the balances before and after, not from net_credited_kes, so the tally moves
  // exactly as the farmer's stored balance does, including its rounding.
  change.accrued += Hundredths(w.accrued_after_kes) - Hundredths(farmer_accrued);
}

// Finds a ticket by its trimmed number. A blank or unknown number returns false and leaves record
// empty.
bool TCoopDB::LoadWeighIn(std::string_view ticket_no, TWeighInRecord& record) {
  record = TWeighInRecord();
  const std::string ticket = Trim(ticket_no);
  if (ticket.empty()) return false;
  // The farmer's number, name, phone and route come from the farmers table as it is now, not as it
  // was at posting, so a phone corrected later is the one returned.
  Query q = Prepare(
      "SELECT w.*, f.farmer_no, f.full_name, f.phone, f.route_zone FROM weigh_ins w JOIN farmers f"
      " ON f.id = w.farmer_id WHERE w.ticket_no = :tn LIMIT 1;");
  if (!q.Bind(":tn", ticket).Next()) return false;
  // The query leaves out f.id, so "id" can only be the weigh-in's own.
  record.id = static_cast<int32_t>(q.Int("id"));
  record.ticket_no = q.Text("ticket_no");
  record.farmer_id = static_cast<int32_t>(q.Int("farmer_id"));
  record.farmer_no = q.Text("farmer_no");
  record.full_name = q.Text("full_name");
  record.phone = q.Text("phone");
  record.route_zone = q.Text("route_zone");
  record.delivery_date = q.Text("delivery_date");
  record.session_name = q.Text("session_name");
  record.quality_grade = q.Text("quality_grade");
  record.quality_metric = q.Text("quality_metric");
  record.gross_weight = q.Real("gross_weight");
  record.tare_weight = q.Real("tare_weight");
  record.net_qty = q.Real("net_qty");
  record.rate_per_unit_kes = q.Real("rate_per_unit_kes");
  record.gross_value_kes = q.Real("gross_value_kes");
  record.levy_kes = q.Real("levy_kes");
  record.net_credited_kes = q.Real("net_credited_kes");
  record.cumulative_qty_after = q.Real("cumulative_qty_after");
  record.accrued_after_kes = q.Real("accrued_after_kes");
  record.notes = q.Text("notes");
  record.created_at = q.Text("created_at");
  Query source = Prepare("SELECT gross_source FROM weigh_in_sources WHERE weigh_in_id = :w;");
  // A ticket with no row in weigh_in_sources still loads, with weight_source at its default.
  if (source.Bind(":w", record.id).Next()) record.weight_source = source.Text("gross_source");
  return true;
}

}  // namespace zc
