#include "ledger/wal_checkpointer.h"

#include <sqlite3.h>

#include <chrono>

namespace zc {

namespace {

// Catching up ends after a round this quick, a round no quicker than the one before, or this
// many rounds.
constexpr auto kQuickRound = std::chrono::milliseconds(10);
constexpr int kCatchUpRounds = 4;

constexpr int kSqliteAutocheckpointFrames = 1000;  // SQLite's default, given back at Join

}  // namespace

WalCheckpointer::~WalCheckpointer() {
  Stop();
  Join();
}

void WalCheckpointer::Start(sqlite3* ledger, const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      // A first read opens the log, which a checkpoint on a fresh connection would not.
      sqlite3_exec(own_, "PRAGMA synchronous=NORMAL; SELECT 1 FROM sqlite_master LIMIT 1;",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(own_);
    own_ = nullptr;
    return;
  }
  thread_ = std::thread([this] { Run(); });
  ledger_ = ledger;
  // Replaces the connection's automatic checkpoints.
  sqlite3_wal_hook(ledger_, OnCommit, this);
}

void WalCheckpointer::Stop() {
  MutexLock lock(mutex_);
  stop_ = true;
  wake_.NotifyAll();
}

void WalCheckpointer::Join() {
  if (thread_.joinable()) thread_.join();
  if (ledger_) sqlite3_wal_autocheckpoint(ledger_, kSqliteAutocheckpointFrames);
  ledger_ = nullptr;
  sqlite3_close(own_);
  own_ = nullptr;
}

int WalCheckpointer::OnCommit(void* self, sqlite3*, const char*, int frames) {
  auto& checkpointer = *static_cast<WalCheckpointer*>(self);
  checkpointer.FinishIfDue(frames);
  checkpointer.WakeEvery(frames);
  return SQLITE_OK;
}

void WalCheckpointer::FinishIfDue(int frames) {
  if (!finish_asked_.load() && frames < thresholds_.limit_frames) return;
  {
    MutexLock lock(mutex_);
    finish_asked_.store(true);  // the thread starts no pass until this one is done
    // Only a thread far behind is in a pass here, so far behind that postings wait for it.
    while (in_pass_) pass_ended_.Wait(mutex_);
  }
  int log = -1;
  int copied = -1;
  // Busy means another process is checkpointing: the next commit tries again. Any other outcome
  // ends the request; a log still not wholly copied (a reader of an old snapshot in another
  // process) makes the thread ask again later.
  if (sqlite3_wal_checkpoint_v2(ledger_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
      SQLITE_BUSY)
    finish_asked_.store(false);
}

void WalCheckpointer::WakeEvery(int frames) {
  if (frames < reported_frames_) reported_frames_ = 0;  // the log was started over
  if (frames - reported_frames_ < thresholds_.checkpoint_frames) return;
  reported_frames_ = frames;
  MutexLock lock(mutex_);
  due_ = true;
  wake_.NotifyAll();
}

void WalCheckpointer::Run() {
  for (;;) {
    {
      MutexLock lock(mutex_);
      while (!stop_ && !due_) wake_.Wait(mutex_);
      if (stop_) return;
      due_ = false;
    }
    const int frames = Checkpoint();
    SyncDatabaseFile();
    if (frames < thresholds_.restart_frames) continue;
    CatchUp();
    finish_asked_.store(true);
  }
}

int WalCheckpointer::Checkpoint() {
  {
    MutexLock lock(mutex_);
    if (finish_asked_.load()) return -1;
    in_pass_ = true;
  }
  int frames = -1;
  int copied = -1;
  // The result is ignored: a busy or failed pass leaves a valid log for the next pass, or the
  // checkpoint at close, to copy.
  sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  MutexLock lock(mutex_);
  in_pass_ = false;
  pass_ended_.NotifyAll();
  return frames;
}

void WalCheckpointer::CatchUp() {
  auto last_round = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < kCatchUpRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    Checkpoint();
    SyncDatabaseFile();
    const auto took = std::chrono::steady_clock::now() - start;
    // A round no quicker than the last shows postings writing as fast as the rounds copy.
    if (took < kQuickRound || took >= last_round) break;
    last_round = took;
  }
}

void WalCheckpointer::SyncDatabaseFile() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(own_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
      file->pMethods)
    file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

}  // namespace zc
