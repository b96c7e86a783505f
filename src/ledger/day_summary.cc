#include "ledger/day_summary.h"

#include <chrono>
#include <cstdio>

#include "ledger/coop_db.h"

namespace zc {

namespace {

// Per session, then the day's total (is_total 1).
constexpr const char* kIntakeSql =
    "SELECT 0 AS is_total, session_name, COALESCE(SUM(net_qty), 0) AS qty,"
    " COALESCE(SUM(net_credited_kes), 0) AS credited,"
    " SUM(net_qty > 0) AS tickets, SUM(net_qty < 0) AS reversals,"
    " COUNT(DISTINCT CASE WHEN net_qty > 0 THEN farmer_id END) AS farmers,"
    " SUM(net_qty > 0 AND INSTR(UPPER(quality_grade), 'REJECT') > 0) AS rejected"
    " FROM weigh_ins WHERE delivery_date = :dt GROUP BY session_name"
    " UNION ALL SELECT 1, '', COALESCE(SUM(net_qty), 0), COALESCE(SUM(net_credited_kes), 0),"
    " COALESCE(SUM(net_qty > 0), 0), COALESCE(SUM(net_qty < 0), 0),"
    " COUNT(DISTINCT CASE WHEN net_qty > 0 THEN farmer_id END),"
    " COALESCE(SUM(net_qty > 0 AND INSTR(UPPER(quality_grade), 'REJECT') > 0), 0)"
    " FROM weigh_ins WHERE delivery_date = :dt;";

// Timestamps of the day: from "yyyy-mm-dd" up to (not including) "yyyy-mm-dd~".
std::string DayEnd(std::string_view date) { return std::string(date) + "~"; }

}  // namespace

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
    auto q = db.Prepare(kIntakeSql);
    for (q.Bind(":dt", date); q.Next();) {
      TSessionIntake s;
      s.session = q.Text("session_name");
      s.net_qty = TCoopDB::RoundMoney(q.Real("qty"));
      s.net_credited_kes = TCoopDB::RoundMoney(q.Real("credited"));
      s.tickets = q.Int("tickets");
      s.reversals = q.Int("reversals");
      s.farmers = q.Int("farmers");
      s.rejected = q.Int("rejected");
      if (q.Int("is_total") != 0)
        figures.total = std::move(s);
      else
        figures.sessions.push_back(std::move(s));
    }
  }
  {
    auto q = db.Prepare(
        "SELECT SUM(amount_kes > 0) AS cnt, COALESCE(SUM(amount_kes), 0) AS amt"
        " FROM input_advances WHERE created_at >= :lo AND created_at < :hi;");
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
