// WalCheckpointer: copies the ledger's write-ahead log back into the database file on a thread
// and a connection of its own, so that postings do not wait for that copy and its fsyncs while
// they hold the ledger. Owned by TCoopDB; Start, Stop and Join are called by the owner's thread
// while the ledger connection is idle; the commit hook runs on whichever thread commits.
//
// After every commit the ledger connection reports the log's length. Each time the log has grown
// by checkpoint_frames since the last report that woke the thread, the thread runs a PASSIVE
// checkpoint, which takes no lock a posting needs. SQLite starts the log over only after a pass
// has copied all of it, which never happens while postings follow each other without a pause;
// so once the log holds restart_frames, the thread copies and syncs all it can and then asks the
// ledger connection to copy the last few frames itself after its next commit, when no other
// posting can append. The posting after that one starts the log from the top.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/mutex.h"

// Declared here so that the ledger's users need not include SQLite's header.
struct sqlite3;

namespace zc {

class WalCheckpointer {
 public:
  struct Thresholds {
    int checkpoint_frames = 1000;  // SQLite's own automatic checkpoint size
    // A long log makes every read look its pages up in the log and read them with a system call
    // rather than from the mapped file: postings cost about half again as much at 32 MiB.
    int restart_frames = 1000;     // 4 MiB of 4 KiB pages
    // Should the thread fall this far behind (starved of the processor, or its syncs held up by
    // a busy disk), postings wait for its pass to end and the ledger connection copies the rest.
    int limit_frames = 32000;      // 125 MiB
  };

  WalCheckpointer() = default;
  explicit WalCheckpointer(Thresholds thresholds) : thresholds_(thresholds) {}
  // Stops and joins the thread.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Opens a connection of its own to the file at path, takes the checkpoints over from the
  // ledger connection (which stops checkpointing after its commits) and starts the thread. When
  // the connection cannot be opened the ledger connection keeps checkpointing by itself.
  void Start(sqlite3* ledger, const std::string& path);
  // Asks the thread to end; a pass under way finishes first.
  void Stop();
  // Waits for the thread, closes its connection and gives the checkpoints back to the ledger
  // connection. Later calls do nothing.
  void Join();

 private:
  static int OnCommit(void* self, sqlite3* db, const char* schema, int frames);
  // The ledger side, after a commit: copies the rest of the log when the thread asked for it or
  // the log reached limit_frames (then first waiting for a pass of the thread to end).
  void FinishIfDue(int frames);
  void WakeEvery(int frames);

  void Run();
  // A PASSIVE pass; the log's length in frames as the pass found it, -1 when the pass failed or
  // the ledger connection is to copy the rest.
  int Checkpoint();
  // Outside any lock a posting needs, copies and syncs what was written meanwhile, in rounds
  // until one is quick, so that little is left for the ledger connection to copy and sync.
  void CatchUp();
  // A pass that leaves frames behind does not sync the database file; the pass that copies the
  // last frame syncs all that was copied since the last sync. Syncing after every pass keeps
  // that last sync, made by the ledger connection, small.
  void SyncDatabaseFile();

  const Thresholds thresholds_{};
  sqlite3* ledger_ = nullptr;
  sqlite3* own_ = nullptr;  // used only by the thread once it runs
  int reported_frames_ = 0;  // the log length that last woke the thread; ledger side only
  // Read by the ledger side after every commit; no pass starts while it is set.
  std::atomic<bool> finish_asked_{false};

  Mutex mutex_;
  CondVar wake_;
  CondVar pass_ended_;
  bool stop_ GUARDED_BY(mutex_) = false;
  bool due_ GUARDED_BY(mutex_) = false;
  bool in_pass_ GUARDED_BY(mutex_) = false;

  std::thread thread_;
};

}  // namespace zc
