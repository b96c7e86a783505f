/*
 * Words the receipt for a weigh-in so that it fits kSmsSeptets, working only on the records passed
 * in. Typed texts are first turned into GSM characters and cut to size, then wordings are tried
 * from the fullest down: the session goes first, then the season total, and then the co-op name is
 * shortened or left out. Ticket, date, net quantity and credited amount stay in every wording.
 */
#include "ledger/sms_receipt_text.h"

#include "ledger/coop_db.h"
#include "platform/gsm7.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr size_t kMaxDate = 16;
constexpr size_t kMaxSession = 16;
constexpr size_t kMaxUnit = 8;
constexpr size_t kShortestName = 4;  // a co-op name cut shorter than this is left out

// Typed text for the SMS: GSM characters, trimmed, at most `limit` characters.
std::string Field(std::string_view text, size_t limit) {
  // The second trim removes a blank left at the cut: with a limit of 8, "Bunches of 10" becomes
  // "Bunches " and then "Bunches".
  return Trim(Utf8Prefix(Trim(ToGsm7(text)), limit));
}

struct Parts {
  std::string ticket, date, session, net, credited, season;
};

std::string Body(const Parts& p, bool with_session, bool with_season) {
  std::string text = "Ticket " + p.ticket + ", " + p.date;
  if (with_session && !p.session.empty()) text += " " + p.session;
  text += ". Net " + p.net + ", credited " + p.credited + ".";
  if (with_season) text += " Season total " + p.season + ".";
  return text;
}

// The longest start of the name that fits `room` septets, without blanks at its end.
std::string NameWithin(const std::string& name, size_t room) {
  std::string cut;
  // Steps by whole characters so that none is split, and measures septets because some GSM
  // characters, such as the euro sign, take two.
  for (size_t i = 0; i < name.size(); i += Utf8CharLength(name, i)) {
    const std::string longer = name.substr(0, i + Utf8CharLength(name, i));
    if (Gsm7Septets(longer) > room) break;
    cut = longer;
  }
  return Trim(cut);
}

}  // namespace

std::string SmsReceiptText(const TWeighInRecord& w, const TCoopSettings& s) {
  const std::string unit = Field(s.unit_short, kMaxUnit);
  // The ticket number's limit is its own length in bytes, so no fixed limit shortens it.
  const Parts parts{.ticket = Field(w.ticket_no, w.ticket_no.size()),
                    .date = Field(w.delivery_date, kMaxDate),
                    .session = Field(w.session_name, kMaxSession),
                    .net = Trim(TCoopDB::FormatQty(w.net_qty, unit)),
                    .credited = TCoopDB::FormatKES(w.net_credited_kes),
                    .season = Trim(TCoopDB::FormatQty(w.cumulative_qty_after, unit))};
  const std::string name = Trim(ToGsm7(s.coop_name));
  const std::string prefix = name.empty() ? "" : name + ": ";
  for (const auto& [with_session, with_season] : {std::pair{true, true}, {false, true}}) {
    std::string text = prefix + Body(parts, with_session, with_season);
    if (Gsm7Septets(text) <= kSmsSeptets) return text;
  }
  const std::string body = Body(parts, false, false);
  const size_t body_septets = Gsm7Septets(body);
  // The 2 is for ": " after the name. With a limit of 160 and a body of 100, the name gets 58; the
  // comparison keeps the unsigned subtraction from wrapping round.
  const size_t room = kSmsSeptets > body_septets + 2 ? kSmsSeptets - body_septets - 2 : 0;
  const std::string short_name = NameWithin(name, room);
  if (Utf8Length(short_name) < kShortestName) return body;
  return short_name + ": " + body;
}

}  // namespace zc
