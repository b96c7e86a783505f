// How each posting moves the three balances:
//   registration  shares + initial share capital
//   delivery      accrued + net credited (a weigh-in reversal is a delivery row negated)
//   advance       open + amount
//   advance reversal: open − what is still open of it, accrued + what a check-off had already
//                 recovered of it (taken from the accrued earnings it is now given back to)
//   payout        one voucher, three rows: check-off (accrued and open − recovered),
//                 share retention (accrued −, shares + retained), payout (accrued − net paid)
//   paybill / assignment  open − the part that repaid advances, shares + the rest
// Route intakes and bonus declarations move no farmer balance.
#include "ledger/farmer_account.h"

#include <algorithm>
#include <tuple>

#include "ledger/coop_db.h"
#include "ledger/ledger_tally.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

namespace {

// Balances and changes in hundredths of a shilling, so a long account adds up exactly.
struct Cents {
  int64_t accrued = 0;
  int64_t open = 0;
  int64_t shares = 0;

  Cents& operator+=(const Cents& c) {
    accrued += c.accrued;
    open += c.open;
    shares += c.shares;
    return *this;
  }
  Cents& operator-=(const Cents& c) {
    accrued -= c.accrued;
    open -= c.open;
    shares -= c.shares;
    return *this;
  }
};

// The order of postings made in the same second: registration, deliveries, advances, payouts,
// paybill receipts; within one payout voucher, check-off, retention, payout.
enum Rank { kRegistration, kDelivery, kAdvance, kPayout, kPaybill };

struct Entry {
  std::string posted_at;
  Rank rank = kRegistration;
  int64_t id = 0;
  int part = 0;
  std::string kind;
  std::string reference;
  std::string details;
  Cents change;
  int64_t paid = 0;
  int64_t reversed_advance = 0;  // an advance reversal's amount, split by the walk

  std::string_view Day() const { return std::string_view(posted_at).substr(0, 10); }
  auto Key() const { return std::tie(posted_at, rank, id, part); }
};

TAccountBalances Kes(const Cents& c) {
  return {static_cast<double>(c.accrued) / 100.0, static_cast<double>(c.open) / 100.0,
          static_cast<double>(c.shares) / 100.0};
}

// A grade code in words, as the page shows it: "GRADE_B" is "Grade B".
std::string GradeWords(std::string_view code) {
  std::string words = LowerAscii(code);
  bool word_start = true;
  for (char& c : words) {
    if (c == '_') c = ' ';
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word_start = c == ' ';
  }
  return words;
}

std::string ReversalDetails(const std::string& original, const std::string& reason) {
  return "Reverses " + original + (reason.empty() ? "" : ": " + reason);
}

void AddDeliveries(TCoopDB& db, int32_t farmer_id, const std::string& unit,
                   std::vector<Entry>& out) {
  auto q = db.Prepare(
      "SELECT w.id, w.ticket_no, w.delivery_date, w.session_name, w.quality_grade, w.net_qty,"
      " w.net_credited_kes, w.created_at, r.id IS NOT NULL AS is_reversal,"
      " o.ticket_no AS original_no, r.reason FROM weigh_ins w"
      " LEFT JOIN ledger_reversals r ON r.kind = 'weigh_in' AND r.reversal_id = w.id"
      " LEFT JOIN weigh_ins o ON o.id = r.original_id WHERE w.farmer_id = :id;");
  for (q.Bind(":id", farmer_id); q.Next();) {
    Entry e;
    e.posted_at = q.Text("created_at");
    e.rank = kDelivery;
    e.id = q.Int("id");
    e.reference = q.Text("ticket_no");
    e.change.accrued = Hundredths(q.Real("net_credited_kes"));
    if (q.Int("is_reversal") != 0) {
      e.kind = "reversal";
      e.details = ReversalDetails(q.Text("original_no"), q.Text("reason"));
    } else {
      e.kind = "delivery";
      e.details = q.Text("delivery_date") + " " + q.Text("session_name") + ", " +
                  GradeWords(q.Text("quality_grade")) + ", " + TCoopDB::FormatQty(q.Real("net_qty"), unit);
    }
    out.push_back(std::move(e));
  }
}

void AddAdvances(TCoopDB& db, int32_t farmer_id, std::vector<Entry>& out) {
  auto q = db.Prepare(
      "SELECT a.id, a.voucher_no, a.advance_kind, a.item_summary, a.amount_kes, a.created_at,"
      " r.id IS NOT NULL AS is_reversal, o.voucher_no AS original_no, r.reason"
      " FROM input_advances a"
      " LEFT JOIN ledger_reversals r ON r.kind = 'advance' AND r.reversal_id = a.id"
      " LEFT JOIN input_advances o ON o.id = r.original_id WHERE a.farmer_id = :id;");
  for (q.Bind(":id", farmer_id); q.Next();) {
    Entry e;
    e.posted_at = q.Text("created_at");
    e.rank = kAdvance;
    e.id = q.Int("id");
    e.reference = q.Text("voucher_no");
    const int64_t amount = Hundredths(q.Real("amount_kes"));
    if (q.Int("is_reversal") != 0) {
      e.kind = "reversal";
      e.details = ReversalDetails(q.Text("original_no"), q.Text("reason"));
      e.reversed_advance = -amount;
    } else {
      e.kind = "advance";
      e.details = q.Text("advance_kind") + ": " + q.Text("item_summary");
      e.change.open = amount;
    }
    out.push_back(std::move(e));
  }
}

void AddPayouts(TCoopDB& db, int32_t farmer_id, std::vector<Entry>& out) {
  auto q = db.Prepare(
      "SELECT id, voucher_no, payment_mode, ref_code, advances_recovered_kes,"
      " share_retained_kes, net_paid_kes, created_at FROM farmer_payouts WHERE farmer_id = :id;");
  for (q.Bind(":id", farmer_id); q.Next();) {
    Entry e;
    e.posted_at = q.Text("created_at");
    e.rank = kPayout;
    e.id = q.Int("id");
    e.reference = q.Text("voucher_no");
    const int64_t recovered = Hundredths(q.Real("advances_recovered_kes"));
    const int64_t retained = Hundredths(q.Real("share_retained_kes"));
    if (recovered != 0) {
      Entry c = e;
      c.kind = "checkoff";
      c.details = "Advances checked off at payout";
      c.change = {-recovered, -recovered, 0};
      out.push_back(std::move(c));
    }
    if (retained != 0) {
      Entry r = e;
      r.part = 1;
      r.kind = "retention";
      r.details = "Share capital retained at payout";
      r.change = {-retained, 0, retained};
      out.push_back(std::move(r));
    }
    e.part = 2;
    e.kind = "payout";
    e.details = q.Text("payment_mode") + " " + q.Text("ref_code");
    e.paid = Hundredths(q.Real("net_paid_kes"));
    e.change.accrued = -e.paid;
    out.push_back(std::move(e));
  }
}

void AddPaybillReceipts(TCoopDB& db, int32_t farmer_id, std::vector<Entry>& out) {
  auto q = db.Prepare(
      "SELECT p.id, p.to_advances_kes, p.to_shares_kes, p.by_hand, p.created_at, m.ref_code,"
      " m.sender_name, m.acct_hint, m.tx_time FROM paybill_applications p"
      " JOIN mpesa_unmatched m ON m.id = p.receipt_id WHERE p.farmer_id = :id;");
  for (q.Bind(":id", farmer_id); q.Next();) {
    Entry e;
    e.posted_at = q.Text("created_at");
    e.rank = kPaybill;
    e.id = q.Int("id");
    e.reference = q.Text("ref_code");
    const bool by_hand = q.Int("by_hand") != 0;
    e.kind = by_hand ? "assignment" : "paybill";
    e.details = std::string(by_hand ? "Paybill receipt assigned by hand" : "Paybill receipt") +
                " from " + q.Text("sender_name") + ", account " + q.Text("acct_hint") +
                ", paid " + q.Text("tx_time");
    e.change.open = -Hundredths(q.Real("to_advances_kes"));
    e.change.shares = Hundredths(q.Real("to_shares_kes"));
    out.push_back(std::move(e));
  }
}

// What an advance reversal gives back depends on what was still open when it was posted: the
// open part leaves the open advances, the part a check-off had recovered returns to accrued.
void SplitAdvanceReversals(std::vector<Entry>& entries) {
  int64_t open = 0;
  for (Entry& e : entries) {
    if (e.reversed_advance != 0) {
      const int64_t still_open = std::clamp<int64_t>(open, 0, e.reversed_advance);
      e.change = {e.reversed_advance - still_open, -still_open, 0};
    }
    open += e.change.open;
  }
}

}  // namespace

bool LoadFarmerAccount(TCoopDB& db, int32_t farmer_id, std::string_view from,
                       std::string_view to, TFarmerAccount& account) {
  account = TFarmerAccount();
  TCoopDB::ReadSnapshot snapshot(db);
  const std::string unit = db.LoadSettings().unit_short;
  std::vector<Entry> entries;
  Cents stored;
  {
    auto f = db.Prepare("SELECT * FROM farmers WHERE id = :id LIMIT 1;");
    if (!f.Bind(":id", farmer_id).Next()) return false;
    account.farmer_id = farmer_id;
    account.farmer_no = f.Text("farmer_no");
    account.full_name = f.Text("full_name");
    account.route_zone = f.Text("route_zone");
    account.phone = f.Text("phone");
    stored = {Hundredths(f.Real("accrued_earnings_kes")), Hundredths(f.Real("open_advances_kes")),
              Hundredths(f.Real("shares_kes"))};
    Entry registration;
    registration.posted_at = f.Text("created_at");
    registration.kind = "registration";
    registration.reference = account.farmer_no;
    registration.details = "Registered; initial share capital";
    entries.push_back(std::move(registration));
  }
  AddDeliveries(db, farmer_id, unit, entries);
  AddAdvances(db, farmer_id, entries);
  AddPayouts(db, farmer_id, entries);
  AddPaybillReceipts(db, farmer_id, entries);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Key() < b.Key(); });
  SplitAdvanceReversals(entries);

  // The initial share capital is not stored on its own: it is what the stored shares hold
  // beyond every later share movement.
  int64_t later_shares = 0;
  for (const Entry& e : entries) later_shares += e.change.shares;
  for (Entry& e : entries)
    if (e.kind == "registration") e.change.shares = stored.shares - later_shares;

  account.from = from.empty() ? std::string(entries.front().Day()) : std::string(from);
  account.to = to.empty() ? LocalDate() : std::string(to);
  Cents closing = stored;
  for (const Entry& e : entries)
    if (e.Day() > account.to) closing -= e.change;
  Cents balance = closing;
  for (const Entry& e : entries)
    if (e.Day() >= account.from && e.Day() <= account.to) balance -= e.change;
  account.opening = Kes(balance);
  for (Entry& e : entries) {
    if (e.Day() < account.from || e.Day() > account.to) continue;
    balance += e.change;
    account.movements.push_back({std::move(e.posted_at), std::move(e.kind),
                                 std::move(e.reference), std::move(e.details), Kes(e.change),
                                 static_cast<double>(e.paid) / 100.0, Kes(balance)});
  }
  account.closing = Kes(closing);
  return true;
}

}  // namespace zc
