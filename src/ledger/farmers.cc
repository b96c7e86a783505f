// The farmer register: registration and identity updates keyed by the farmer number.
#include "ledger/coop_db.h"
#include "platform/local_time.h"
#include "platform/text.h"

namespace zc {

// The normalised number decides the outcome: one already in the register updates that row, an
// unknown one inserts a row. Each false return leaves farmer_id at 0 and a message in error.
bool TCoopDB::SaveFarmer(const TFarmerInput& input, int32_t& farmer_id, std::string& error) {
  farmer_id = 0;
  error.clear();
  const std::string number = NormalizeCode(input.farmer_no);
  if (number.size() < 2) {
    error = "Please enter a valid Farmer Number (e.g. F0104).";
    return false;
  }
  const std::string name = Trim(input.full_name);
  if (name.empty()) {
    error = "Farmer full name is required.";
    return false;
  }
  const std::string normalized_phone = NormalizePhone(input.phone);
  const std::string zone = Trim(input.route_zone);
  const std::string bank = Trim(input.bank_mpesa_info);

  // Lookup and write share one transaction, so the choice between update and insert rests on the
  // table the write then changes.
  WriteTransaction txn(*this);
  Query existing = Prepare("SELECT id FROM farmers WHERE farmer_no = :fn LIMIT 1;");
  const int32_t existing_id =
      existing.Bind(":fn", number).Next() ? static_cast<int32_t>(existing.Int("id")) : 0;
  if (existing_id > 0) {
    Prepare(
        "UPDATE farmers SET full_name = :nm, phone = :ph, route_zone = :rz,   bank_mpesa_info = :bm"
        " WHERE id = :id;")
        .Bind(":nm", name)
        .Bind(":ph", normalized_phone)
        .Bind(":rz", zone)
        .Bind(":bm", bank)
        .Bind(":id", existing_id)
        .Exec();
    txn.Commit();
    farmer_id = existing_id;
    return true;
  }

  // Reached for new farmers only, so an update ignores initial_shares_kes. A negative amount
  // counts as 0, and rounding comes before the range check so that the value checked is the value
  // stored.
  const double shares = RoundMoney(input.initial_shares_kes < 0 ? 0 : input.initial_shares_kes);
  if (!IsLedgerNumber(shares)) {
    error = kNumberOutOfRange;
    return false;
  }
  Prepare(
      "INSERT INTO farmers (farmer_no, full_name, phone, route_zone, bank_mpesa_info,   shares_kes,"
      " total_net_qty, accrued_earnings_kes, open_advances_kes, created_at) VALUES (:fn, :nm, :ph,"
      " :rz, :bm, :sh, 0, 0, 0, :ca);")
      .Bind(":fn", number)
      .Bind(":nm", name)
      .Bind(":ph", normalized_phone)
      .Bind(":rz", zone)
      .Bind(":bm", bank)
      .Bind(":sh", shares)
      .Bind(":ca", LocalTimestamp())
      .Exec();
  const int32_t new_id = LastInsertId();
  // Accrued earnings and advances start at 0, so only these two sums move: shares of 1500.50 add
  // 150050. The update branch changes no column the tally sums.
  txn.tally().farmers += 1;
  txn.tally().shares += Hundredths(shares);
  txn.Commit();
  farmer_id = new_id;
  return true;
}

}  // namespace zc
