// The centre's outbox for the head office: which ledger rows are waiting to be shipped, and the
// centre's epoch. Its schema lives in the ledger file; TCoopDB reads and acknowledges it, and a
// restore of the books (on a connection of its own) renews it. Stateless functions on a
// connection; the caller serialises writers as for every ledger write.
//
// head_office_options := one row, id 1
//    shipping: INTEGER  1 while postings are queued for the head office, 0 (the default) when not
//    epoch:    TEXT     32 hexadecimal digits naming the current run of this file's ids; a restore
//                       (ids rewind) gives a new one, '' until first needed
//    snapshot_seq: INTEGER the seq of the last entry of the whole books last queued (when
//                  shipping was switched on or the books restored), or the outbox's sequence
//                  then when the books were empty; 0 before any such queue
// head_office_outbox := one row per shipped-table row inserted or updated while shipping is on
//    seq:        INTEGER AUTOINCREMENT, the shipping order; never reused on this file
//    table_name: TEXT    one of kShippedTables
//    row_id:     INTEGER the row's id in that table (the shipper sends its state when it ships)
// Persistent triggers on the shipped tables write the outbox in the posting's own transaction,
// so a commit carries its entries and a rollback takes them back. The ledger never deletes rows
// of the shipped tables (a restore replaces them and re-queues everything), so deletions are not
// recorded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zc {

// In the order the books are queued when shipping starts: farmers before the rows naming them,
// receipts before their applications, tickets and vouchers before their reversals.
inline constexpr const char* kShippedTables[] = {
    "farmers",         "weigh_ins",            "input_advances", "farmer_payouts",
    "mpesa_unmatched", "paybill_applications", "route_intakes",  "bonus_runs",
    "ledger_reversals",
};

struct TOutboxEntry {
  int64_t seq = 0;
  std::string table_name;
  int64_t row_id = 0;
  bool operator==(const TOutboxEntry&) const = default;
};

// Entries read together with the epoch they belong to.
struct TOutboxBatch {
  std::string epoch;
  std::vector<TOutboxEntry> entries;
};

// Creates the outbox tables and triggers when missing and adds the columns an older file lacks;
// runs inside the schema's transaction. Raises SqliteError.
void CreateHeadOfficeOutbox(sqlite3* db);

// Tables that describe this file's shipping rather than the books: a restore leaves them to the
// live file and renews them with RenewShippingForRestoredBooks.
bool IsShippingStateTable(std::string_view table);

// Queues every row of every shipped table, table by table in kShippedTables order and by id
// within each, and records the end of that queue as snapshot_seq. Raises SqliteError on failure.
void QueueAllBooks(sqlite3* db);

// A new random epoch from the system's CSPRNG; raises std::runtime_error when it fails.
std::string NewCentreEpoch();

// Used by a restore inside its transaction: construct before the restored rows are copied (it
// pauses recording so the copies are not queued one by one), Finish after. Finish gives the file
// a new epoch, empties the outbox, keeps the outbox's sequence where it was and, when shipping
// was on, resumes it and queues the restored books. Does nothing on a file without the tables.
// Raises std::runtime_error on failure.
class ShippingRestore {
 public:
  explicit ShippingRestore(sqlite3* db);
  void Finish();

 private:
  sqlite3* db_;
  bool has_tables_ = false;
  bool was_shipping_ = false;
  int64_t last_seq_ = 0;
};

}  // namespace zc
