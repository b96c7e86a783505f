/*
 * Fills an empty ledger with synthetic rows and keeps finished ledgers in a cache from which
 * benchmarks take copies. Rows are dealt to the farmers in turn, while an in-memory balance per
 * farmer supplies the running figures stored in each ticket, advance and payout. The order is
 * fixed: farmers first, then tickets, advances and payouts, each building on the balances left
 * before it, and finally one update that writes the closing balances to the farmers.
 */
#include "ledger_generator.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "ledger/coop_db.h"

namespace zc::bench {

namespace fs = std::filesystem;

namespace {

// Bounds the size of a single transaction while spreading the cost of a commit over many rows;
// 2,000,000 tickets take 10 commits.
constexpr int64_t kRowsPerTransaction = 200000;

// Running totals of one farmer, held at index id - 1 while the rows are generated.
struct FarmerBalance {
  double qty = 0, accrued = 0, open = 0, shares = 0;
};

// Runs `add(i)` for i in [0, count) in transactions of kRowsPerTransaction rows.
template <typename Add>
void InsertInBatches(TCoopDB& db, int64_t count, Add add) {
  // A count of 450,000 gives batches of 200,000, 200,000 and 50,000; a count of zero opens no
  // transaction.
  for (int64_t start = 0; start < count; start += kRowsPerTransaction) {
    TCoopDB::WriteTransaction txn(db);
    for (int64_t i = start; i < std::min(count, start + kRowsPerTransaction); ++i) add(i);
    txn.Commit();
  }
}

// "prefix" followed by n (std::string's operator+ on temporaries trips a GCC 12 false warning).
std::string WithNumber(const char* prefix, int64_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// Deliveries are spread over the days like a large dairy society's: about 10,000 tickets a day
// from 2025-01-01 on.
std::string DeliveryDate(int64_t ticket_index) {
  using namespace std::chrono;
  // Integer division gives the day offset, and the calendar types take care of month ends: ticket
  // index 20,000 falls on 2025-01-03, index 1,999,999 on 2025-07-19.
  const year_month_day day{sys_days{2025y / January / 1} + days{ticket_index / 10000}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::string Numbered(const char* prefix, int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%07lld", prefix, static_cast<long long>(n));
  return text;
}

}  // namespace

std::string GeneratedFarmerNo(int64_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "F%05lld", static_cast<long long>(index + 1));
  return text;
}

void GenerateLedger(const std::string& db_path, const LedgerSize& size) {
  // SQLite keeps its write-ahead log and shared memory beside the database. They must go with the
  // old file, or a stale log could be taken for part of the new one. Removing an absent file is
  // not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  TCoopDB db(db_path);
  std::vector<FarmerBalance> balances(static_cast<size_t>(size.farmers));
  // Row i belongs to farmer index i % farmers, so there must be at least one farmer if there are
  // other rows. The id is that index + 1, which relies on the empty table numbering farmers from 1
  // in insertion order.
  const auto farmer_of = [&](int64_t i) { return i % size.farmers; };

  InsertInBatches(db, size.farmers, [&](int64_t i) {
    db.Prepare(
          "INSERT INTO farmers (farmer_no, full_name, phone, route_zone, bank_mpesa_info,"
          " shares_kes, total_net_qty, accrued_earnings_kes, open_advances_kes, created_at)"
          " VALUES (:fn, :nm, :ph, :rz, 'M-Pesa', 500, 0, 0, 0, '2025-01-01 08:00:00');")
        .Bind(":fn", GeneratedFarmerNo(i))
        .Bind(":nm", WithNumber("Farmer ", i + 1))
        .Bind(":ph", WithNumber("+2547", 10000000 + i))
        .Bind(":rz", WithNumber("Route ", i % 40 + 1))
        .Exec();
    balances[static_cast<size_t>(i)].shares = 500;
  });

  InsertInBatches(db, size.weigh_ins, [&](int64_t i) {
    FarmerBalance& b = balances[static_cast<size_t>(farmer_of(i))];
    const double net = 5 + static_cast<double>(i % 400) / 10;  // 5.0 to 44.9 litres
    // Index 123 gives net 17.3, gross value 865.00, levy 51.90 and 813.10 credited.
    const double gross_value = TCoopDB::RoundMoney(net * 50), levy = TCoopDB::RoundMoney(net * 3);
    const double credited = TCoopDB::RoundMoney(gross_value - levy);
    // The balance moves before the insert because the row stores the quantity and earnings as they
    // stand after this ticket.
    b.qty = TCoopDB::RoundMoney(b.qty + net);
    b.accrued = TCoopDB::RoundMoney(b.accrued + credited);
    db.Prepare(
          "INSERT INTO weigh_ins (ticket_no, farmer_id, delivery_date, session_name,"
          " quality_grade, quality_metric, gross_weight, tare_weight, net_qty, rate_per_unit_kes,"
          " gross_value_kes, levy_kes, net_credited_kes, cumulative_qty_after, accrued_after_kes,"
          " notes, created_at) VALUES (:tn, :fid, :dd, 'Morning AM', 'GRADE_A', '',"
          " :gw, 2, :nq, 50, :gv, :lv, :nc, :cq, :aa, '', '2025-06-01 07:00:00');")
        .Bind(":tn", Numbered("WGH-2025-", i + 1))
        .Bind(":fid", farmer_of(i) + 1)
        .Bind(":dd", DeliveryDate(i))
        .Bind(":gw", net + 2)
        .Bind(":nq", net)
        .Bind(":gv", gross_value)
        .Bind(":lv", levy)
        .Bind(":nc", credited)
        .Bind(":cq", b.qty)
        .Bind(":aa", b.accrued)
        .Exec();
  });

  InsertInBatches(db, size.advances, [&](int64_t i) {
    FarmerBalance& b = balances[static_cast<size_t>(farmer_of(i))];
    // Amounts run from 10 to 59. Advances leave the accrued earnings alone, so each voucher
    // records the total from all the farmer's tickets.
    const double amount = 10 + static_cast<double>(i % 50);
    b.open = TCoopDB::RoundMoney(b.open + amount);
    db.Prepare(
          "INSERT INTO input_advances (voucher_no, farmer_id, advance_kind, item_summary,"
          " ref_code, amount_kes, open_advances_after_kes, accrued_at_issue_kes, created_at)"
          " VALUES (:vn, :fid, 'Agro-Input Store', '1x Dairy Meal 10Kg', :rc, :am, :oa, :ac,"
          " '2025-06-02 09:00:00');")
        .Bind(":vn", Numbered("ADV-2025-", i + 1))
        .Bind(":fid", farmer_of(i) + 1)
        .Bind(":rc", Numbered("ADVREF", i + 1))
        .Bind(":am", amount)
        .Bind(":oa", b.open)
        .Bind(":ac", b.accrued)
        .Exec();
  });

  // Each payout settles 100.00 of the farmer's earnings, recovering advances first.
  InsertInBatches(db, size.payouts, [&](int64_t i) {
    FarmerBalance& b = balances[static_cast<size_t>(farmer_of(i))];
    // A farmer with less than 100 accrued is paid what is there, possibly zero. Capping the
    // recovery at gross keeps the net from going negative: accrued 813.10 and open 33 give gross
    // 100, recovered 33, net 67, leaving 713.10 and 0.
    const double gross = std::min(100.0, b.accrued);
    const double recovered = std::min(gross, b.open);
    b.accrued = TCoopDB::RoundMoney(b.accrued - gross);
    b.open = TCoopDB::RoundMoney(b.open - recovered);
    db.Prepare(
          "INSERT INTO farmer_payouts (voucher_no, farmer_id, payment_mode, ref_code,"
          " gross_accrued_kes, advances_recovered_kes, share_retained_kes, net_paid_kes,"
          " shares_after_kes, open_advances_after_kes, notes, created_at) VALUES (:vn, :fid,"
          " 'M-Pesa B2C', :rc, :ga, :ar, 0, :np, :sa, :oa, '', '2025-06-30 16:00:00');")
        .Bind(":vn", Numbered("PAY-2025-", i + 1))
        .Bind(":fid", farmer_of(i) + 1)
        .Bind(":rc", Numbered("PAYREF", i + 1))
        .Bind(":ga", gross)
        .Bind(":ar", recovered)
        .Bind(":np", TCoopDB::RoundMoney(gross - recovered))
        .Bind(":sa", b.shares)
        .Bind(":oa", b.open)
        .Exec();
  });

  // The farmer rows have held zero totals until now; writing each once at the end saves an update
  // per ticket, advance and payout.
  InsertInBatches(db, size.farmers, [&](int64_t i) {
    const FarmerBalance& b = balances[static_cast<size_t>(i)];
    db.Prepare(
          "UPDATE farmers SET total_net_qty = :tq, accrued_earnings_kes = :ac,"
          " open_advances_kes = :oa, shares_kes = :sh WHERE id = :id;")
        .Bind(":tq", b.qty)
        .Bind(":ac", b.accrued)
        .Bind(":oa", b.open)
        .Bind(":sh", b.shares)
        .Bind(":id", i + 1)
        .Exec();
  });
}

void CopyOfGeneratedLedger(const std::string& db_path, const LedgerSize& size) {
  const fs::path cache = fs::temp_directory_path() / "zarvo-bench-ledgers";
  // The sizes alone identify a cached ledger, for example f2000_w20000_a2000_p500.sqlite3. After a
  // change to GenerateLedger or the schema, the cache folder has to be emptied by hand, or old
  // files are still used.
  const std::string name = WithNumber("f", size.farmers) + WithNumber("_w", size.weigh_ins) +
                           WithNumber("_a", size.advances) + WithNumber("_p", size.payouts) +
                           ".sqlite3";
  const std::string cached = (cache / name).string();
  if (!fs::exists(cached)) {
    fs::create_directories(cache);
    // Building under another name means that an interrupted run leaves only a .part file, which is
    // never mistaken for a finished ledger and is replaced on the next attempt.
    GenerateLedger(cached + ".part", size);  // closed (checkpointed) before the rename
    fs::rename(cached + ".part", cached);
  }
  fs::create_directories(fs::path(db_path).parent_path());
  // copy_file fails if the target exists, so the previous copy is removed first, along with its
  // side files.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  fs::copy_file(cached, db_path);
}

}  // namespace zc::bench
