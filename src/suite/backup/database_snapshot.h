// Consistent copies of a live SQLite database and the restore of one into it in place. Each call
// opens connections of its own beside the ledger's, which stays open and keeps working: the
// snapshot reads through SQLite's online backup (never a raw copy of the file, which would lack
// what the write-ahead log still holds), and the restore replaces the tables' rows in one
// immediate transaction, so the ledger's connection sees the old books or the new, never a mix.
// Safe from any thread; the caller serialises restores against its own writers.
#pragma once

#include <string>
#include <string_view>

namespace zc {

inline constexpr std::string_view kBackupCopyIncompleteMessage = "Backup copy appears incomplete.";
inline constexpr std::string_view kBackupCopyUnreadableMessage = "Backup copy could not be opened.";

// Writes a consistent copy of the database at `db_path` to `snapshot_path` (mode 0600, replaced
// atomically). Each of three attempts waits up to `lock_wait_ms` for the database's locks; while
// it stays busy or locked, and on any other failure, the result is false with a message and no
// file. Raises std::runtime_error only when `snapshot_path` cannot be created.
bool SnapshotDatabase(const std::string& db_path, const std::string& snapshot_path,
                      std::string* error, int lock_wait_ms = 4000);

// Replaces the content of the database at `db_path` with the database file `copy_path`:
// - a copy under 100 bytes is "Backup copy appears incomplete.", one without the SQLite header
//   "Backup copy could not be opened.";
// - with no database at `db_path`, the copy is written there as it is;
// - otherwise a snapshot of the current content is kept first in db_path + ".pre_restore.bak"
//   (the restore is refused when that fails), then every table of the copy replaces the rows of
//   the table of the same name, by the columns the two share; sqlite_sequence comes along so
//   new ids continue after the restored ones. A table the database lacks, or one with a column
//   the database's table lacks, refuses the restore with a message naming it. Tables only the
//   database has keep their rows. Any failure rolls the whole restore back.
// SQLite may open `copy_path` for writing (a journal left in it is rolled back); the caller
// owns and deletes it.
bool RestoreDatabase(const std::string& db_path, const std::string& copy_path, std::string* error);

}  // namespace zc
