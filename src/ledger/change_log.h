// The change log of one ledger connection: which farmers and which open paybill receipts this
// connection has changed, and in which generation, so that a reader holding a cursor can be sent
// only those. Owned by TCoopDB; used under the same rule (one operation at a time).
//
// temp.ledger_changes := one row per changed record, keeping only its latest generation
//    kind: TEXT   'farmer' (inserted or updated), 'receipt' (entered or left the open list),
//                 'farmer_removed'
//    id:   INTEGER the row id in farmers or mpesa_unmatched
//    gen:  INTEGER the connection's generation when the row was last changed
// temp.ledger_generation := one row, the current generation; issuing a cursor hands out the
//    current value and moves on to the next, so every later change is stamped after the cursor
// The rows are written by TEMP triggers inside the writing transaction, so a rollback takes them
// back with the change and every statement on those tables is covered, whichever operation runs
// it. Another connection's commits are
// not seen by the triggers; SQLite's data_version tells that one happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace zc {

// One state of the ledger as seen through one connection. Written as an opaque token
// "<run>-<data version>-<generation>" (run in 16 hexadecimal digits).
struct ChangeCursor {
  uint64_t run = 0;          // random per connection: a cursor of an earlier run never matches
  int64_t data_version = 0;  // PRAGMA data_version: changes only with other connections' commits
  int64_t generation = 0;    // changes stamped later than this came after the cursor

  std::string ToString() const;
  // Nothing unless the text is exactly a cursor as ToString writes it.
  static std::optional<ChangeCursor> Parse(std::string_view text);
  bool operator==(const ChangeCursor&) const = default;
};

// Creates the TEMP table and triggers on the connection; returns the connection's random run id.
// Raises SqliteError when they cannot be created.
uint64_t InstallChangeLog(sqlite3* db);

}  // namespace zc
