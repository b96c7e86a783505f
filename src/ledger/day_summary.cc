/*
 * Builds one day's intake, advance and payout figures from three queries run under a single read
 * snapshot. Weigh-in rows are read one by one and added both to their session's sum and to a
 * separate sum for the day, in whole hundredths that become decimals only on output. Advances and
 * payouts are summed by SQL and then rounded. Intake goes by delivery date, vouchers by posting
 * time, so a delivery posted late still counts on the day it was delivered.
 */
#include "ledger/day_summary.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "ledger/coop_db.h"
#include "ledger/ledger_tally.h"
#include "platform/text.h"

namespace zc {

namespace {

// The day's tickets are added up here rather than grouped in SQL: sorting them for a GROUP BY
// costs several times reading them.
constexpr const char* kIntakeSql =
    "SELECT session_name, farmer_id, net_qty, net_credited_kes, quality_grade FROM weigh_ins"
    " WHERE delivery_date = :dt;";

// One session's (or the day's) intake, in hundredths so the sums are exact.
struct IntakeSum {
  int64_t qty = 0, credited = 0, tickets = 0, reversals = 0, rejected = 0;
  std::unordered_set<int64_t> farmers;

  // The sign of the quantity decides what a row counts as; a zero quantity adds its credit but is
  // neither ticket nor reversal. A reversal lowers the sums yet leaves the original's ticket,
  // farmer and reject counts standing: 20.00 and then -20.00 give quantity 0, one ticket, one
  // reversal, one farmer.
  void Add(const TCoopDB::Query& q, bool rejected_grade) {
    const int64_t net = Hundredths(q.Real("net_qty"));
    qty += net;
    credited += Hundredths(q.Real("net_credited_kes"));
    if (net < 0) {
      ++reversals;
    } else if (net > 0) {
      ++tickets;
      if (rejected_grade) ++rejected;
      farmers.insert(q.Int("farmer_id"));
    }
  }
  TSessionIntake ToIntake(std::string session) const {
    return {std::move(session), static_cast<double>(qty) / 100.0,
            static_cast<double>(credited) / 100.0, tickets, reversals,
            static_cast<int64_t>(farmers.size()), rejected};
  }
};

bool IsRejectGrade(std::string_view grade) {
  return UpperAscii(grade).find("REJECT") != std::string::npos;
}

// Timestamps of the day: from "yyyy-mm-dd" up to (not including) "yyyy-mm-dd~".
std::string DayEnd(std::string_view date) { return std::string(date) + "~"; }

}  // namespace

// Going through sys_days carries the step over month and year ends: "2024-03-05" gives
// "2024-02-27".
std::string WeekBefore(std::string_view date) {
  using namespace std::chrono;
  const year_month_day day{year{std::stoi(std::string(date.substr(0, 4)))},
                           month{static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))))},
                           std::chrono::day{static_cast<unsigned>(
                               std::stoi(std::string(date.substr(8, 2))))}};
  const year_month_day before{sys_days{day} - days{7}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
  return text;
}

TDayFigures LoadDayFigures(TCoopDB& db, std::string_view date) {
  TDayFigures figures;
  figures.date = date;
  TCoopDB::ReadSnapshot snapshot(db);
  {
    std::map<std::string, IntakeSum, std::less<>> sessions;
    IntakeSum day;
    auto q = db.Prepare(kIntakeSql);
    for (q.Bind(":dt", date); q.Next();) {
      const std::string name = q.Text("session_name");
      auto session = sessions.find(name);
      if (session == sessions.end()) session = sessions.try_emplace(name).first;
      const bool rejected = IsRejectGrade(q.Text("quality_grade"));
      session->second.Add(q, rejected);
      // The day keeps its own farmer set because session counts cannot be added: a farmer
      // delivering morning and evening counts in both sessions but once here.
      day.Add(q, rejected);
    }
    for (const auto& [name, sum] : sessions) figures.sessions.push_back(sum.ToIntake(name));
    figures.total = day.ToIntake("");
  }
  {
    // The comparison yields 1 or 0, so its sum counts positive vouchers only, while the amount
    // includes reversals posted that day, even of older advances.
    auto q = db.Prepare(
        "SELECT SUM(amount_kes > 0) AS cnt, COALESCE(SUM(amount_kes), 0) AS amt"
        " FROM input_advances WHERE created_at >= :lo AND created_at < :hi;");
    // An aggregate without GROUP BY returns one row even for an empty day, so the result of Next
    // needs no check.
    q.Bind(":lo", date).Bind(":hi", DayEnd(date)).Next();
    figures.advance_count = q.Int("cnt");
    figures.advances_kes = TCoopDB::RoundMoney(q.Real("amt"));
  }
  {
    auto q = db.Prepare(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(net_paid_kes), 0) AS paid,"
        " COALESCE(SUM(advances_recovered_kes), 0) AS recovered,"
        " COALESCE(SUM(share_retained_kes), 0) AS retained"
        " FROM farmer_payouts WHERE created_at >= :lo AND created_at < :hi;");
    q.Bind(":lo", date).Bind(":hi", DayEnd(date)).Next();
    figures.payout_count = q.Int("cnt");
    figures.payouts_net_kes = TCoopDB::RoundMoney(q.Real("paid"));
    figures.payouts_recovered_kes = TCoopDB::RoundMoney(q.Real("recovered"));
    figures.payouts_retained_kes = TCoopDB::RoundMoney(q.Real("retained"));
  }
  return figures;
}

}  // namespace zc
