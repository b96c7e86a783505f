// TCoopDB: the co-op ledger over one SQLite file and one connection: the schema, the settings,
// the money rules and every ledger operation. Owned by the host for the whole run. Not safe from
// several threads: callers run its operations one at a time (the API serialises them under its
// ledger lock). Its WalCheckpointer copies the write-ahead log into the file on a thread and a
// connection of its own; a commit copies at most the last few frames of a long log.
//
// Every write operation is one transaction: a refusal returns false with its message and writes
// nothing; an unexpected database error rolls the whole operation back and propagates as an
// exception. Every amount, rate and quantity stored is rounded to two decimals, finite and at
// most kMaxLedgerMagnitude in size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ledger/change_log.h"
#include "ledger/head_office_outbox.h"
#include "ledger/shipped_rows.h"
#include "ledger/ledger_records.h"
#include "ledger/ledger_tally.h"
#include "ledger/sqlite_statement.h"
#include "ledger/wal_checkpointer.h"

struct sqlite3;

namespace zc {

// The largest amount, rate or quantity the ledger accepts, given or computed.
inline constexpr double kMaxLedgerMagnitude = 1e12;
inline constexpr const char* kNumberOutOfRange =
    "Amounts, rates and quantities must be finite numbers no larger than 1,000,000,000,000.";
// Finite and no larger than kMaxLedgerMagnitude in size.
bool IsLedgerNumber(double value);

// What the ledger answers when a ticket or voucher number names no row.
inline constexpr const char* kWeighInNotFound = "Weigh-in ticket not found.";
inline constexpr const char* kAdvanceNotFound = "Advance voucher not found.";
// The longest reason a reversal keeps, in characters.
inline constexpr size_t kMaxReversalReason = 200;

class TCoopDB {
 public:
  // Creates the folder when missing, opens or creates the file, applies the connection
  // settings, brings the schema up to date and seeds the settings row.
  // Raises SqliteError when the database cannot be opened or the schema cannot be created.
  explicit TCoopDB(const std::string& path);
  // Closes the file (see Close).
  ~TCoopDB();
  TCoopDB(const TCoopDB&) = delete;
  TCoopDB& operator=(const TCoopDB&) = delete;

  const std::string& path() const { return path_; }

  // Stops the checkpoint thread, checkpoints the write-ahead log (TRUNCATE), optimises and closes
  // the file; later calls do nothing. No operation may be used afterwards.
  void Close();

  // ---- Money and text rules (class-level; money.cc) ----
  // Two decimals; an exact half goes to the even cent.
  static double RoundMoney(double value);
  // "KES 1,234.50": "," thousands, "." decimals, whatever the machine's locale.
  static std::string FormatKES(double amount);
  // "1,234.50 L": the same pattern, a blank and the trimmed unit.
  static std::string FormatQty(double quantity, std::string_view unit);
  // "Kenya Shillings ... Only", with "and n/100" when there are cents.
  static std::string AmountInWords(double amount);
  // "+254" and nine digits for Kenyan numbers; other input trimmed.
  static std::string NormalizePhone(std::string_view phone);
  // Only ASCII letters and digits, upper-cased.
  static std::string NormalizeCode(std::string_view text);

  // ---- Settings (settings.cc) ----
  // Row 1, or a cleared record when there is none. The reference stays valid until the next
  // operation of this object.
  const TCoopSettings& LoadSettings();
  bool SaveSettings(const TCoopSettings& settings, std::string& error);
  // Overwrites the fourteen preset fields for the type (unknown types select "dairy_coop").
  static void ApplyCoopPreset(std::string_view coop_type, TCoopSettings& settings);

  // ---- Document numbers and the duplicate-reference guard (document_numbers.cc) ----
  // "PREFIX-yyyy-nnnn": the table's row count plus one, skipping numbers already taken.
  std::string NextDocumentNo(std::string_view prefix, std::string_view table,
                             std::string_view column);
  // Whether a (trimmed, upper-cased) reference is already recorded, and where.
  bool FindReferenceUse(std::string_view reference, std::string& location);

  // ---- Farmers (farmers.cc) ----
  bool SaveFarmer(const TFarmerInput& input, int32_t& farmer_id, std::string& error);

  // ---- Weigh-ins (weigh_ins.cc) ----
  bool RecordWeighIn(const TWeighInInput& input, TWeighInRecord& record, std::string& error);
  bool LoadWeighIn(std::string_view ticket_no, TWeighInRecord& record);

  // ---- Scale settings (scale_settings.cc) ----
  TScaleSettings LoadScaleSettings();
  // Refused unless the port is empty (no scale) or a serial port the scale may use, the baud
  // rate one of the fixed list and the protocol a known frame format.
  bool SaveScaleSettings(const TScaleSettings& settings, std::string& error);

  // ---- SMS receipts (sms_receipts.cc) ----
  // With the sms_receipts setting on, RecordWeighIn queues the weigh-in's receipt in its own
  // transaction ("skipped" when the farmer has no phone), and ReverseWeighIn cancels the
  // original's receipt while it is still pending. A reversal gets no receipt.
  //
  // The weigh-in's receipt, if it has one.
  std::optional<TSmsReceipt> LoadSmsReceipt(int32_t weigh_in_id);
  // Up to `limit` pending receipts due at now_ms, the longest-waiting first. Writes nothing.
  std::vector<TSmsReceipt> DueSmsReceipts(int64_t now_ms, int32_t limit);
  // Records the tries in one transaction: a sent receipt becomes "sent" (also when its weigh-in
  // was reversed while it went: it did go); a failed one counts the try and is due again after
  // the policy's delay, or becomes "failed" at the last try. Receipts no longer pending keep
  // their state otherwise.
  void RecordSmsReceiptOutcomes(const std::vector<TSmsReceiptOutcome>& outcomes,
                                const TSmsRetryPolicy& policy, int64_t now_ms);
  // Makes the ticket's receipt due at once, to the farmer's current phone. Refused when the
  // ticket has no receipt, when it was sent or cancelled, or when the farmer has no phone.
  bool ResendSmsReceipt(std::string_view ticket_no, int64_t now_ms, TSmsReceipt& receipt,
                        std::string& error);

  // ---- Advances (advances.cc) ----
  bool IssueAdvance(const TAdvanceInput& input, TInputAdvanceRecord& record, std::string& error);
  bool LoadAdvance(std::string_view voucher_no, TInputAdvanceRecord& record);

  // ---- Payouts (payouts.cc) ----
  bool PayoutFarmer(const TPayoutInput& input, TFarmerPayoutRecord& record, std::string& error);
  bool LoadPayout(std::string_view voucher_no, TFarmerPayoutRecord& record);

  // ---- Corrections by reversal (reversals.cc) ----
  // Posts, under the next number of the same series, a row with the original's quantities and
  // amounts negated, moves the farmer's balances back and links the two in ledger_reversals.
  // A row is reversed at most once and a reversal is never reversed; the reason is required.
  // An unknown number is refused with kWeighInNotFound or kAdvanceNotFound.
  bool ReverseWeighIn(std::string_view ticket_no, std::string_view reason,
                      TWeighInRecord& reversal, std::string& error);
  // What is still open of the advance leaves the open advances; the part a payout already
  // recovered from the farmer's earnings goes back to the accrued earnings (credited_back_kes).
  bool ReverseAdvance(std::string_view voucher_no, std::string_view reason,
                      TInputAdvanceRecord& reversal, double& credited_back_kes,
                      std::string& error);

  // ---- Paybill statements (paybill.cc) ----
  bool ImportPaybillCsv(const std::string& file_path, int32_t& matched_count,
                        int32_t& unmatched_count, int32_t& skipped_dupes, std::string& error);
  bool AssignUnmatchedPayment(int32_t unmatched_id, int32_t farmer_id,
                              std::string_view target_bucket, std::string& info,
                              std::string& error);
  // Writes the statement header line; raises when the file cannot be written.
  static bool WritePaybillTemplate(const std::string& file_path);

  // ---- Route intakes and bonus runs (route_intakes.cc, bonus_runs.cc) ----
  bool RecordRouteIntake(const TRouteIntakeInput& input, TRouteIntakeRecord& record,
                         std::string& error);
  bool RecordBonusRun(const TBonusRunInput& input, TBonusRunRecord& record, std::string& error);

  // ---- Replayed actions (replayed_actions.cc) ----
  // Actions phones queued are replayed at most once: the next commit records the identity in
  // the same transaction as the posting it applies, so a crash leaves both or neither.
  static constexpr int kReplayMemoryDays = 30;
  // Whether an action with this identity was applied within the last kReplayMemoryDays.
  bool WasActionApplied(std::string_view action_id);
  // The next write transaction records the identity as applied when it commits, and forgets it
  // when it rolls back; "" forgets a pending one.
  void RecordActionOnNextCommit(std::string action_id) { pending_action_id_ = std::move(action_id); }

  // ---- Head-office outbox (head_office_outbox.cc) ----
  // While shipping is on, each row a posting inserts or updates in a shipped table is queued in
  // the posting's own transaction. Off by default.
  bool ShippingOn();
  // Turning it on from off empties the outbox and queues the whole of the books first (postings
  // made while it was off were not recorded); on when on, or off when off, changes nothing.
  void SwitchShipping(bool on);
  // This file's epoch, made on first use; a restore replaces it.
  std::string CentreEpoch();
  // Up to `limit` entries after `after_seq` in order, with the epoch they were queued under.
  TOutboxBatch ReadOutbox(int64_t after_seq, int32_t limit);
  // Up to `limit` entries after `after_seq` with the current state of their rows, in one read
  // snapshot (shipped_rows.cc).
  TShipment ReadShipment(int64_t after_seq, int32_t limit);
  // Removes the entries up to `up_to_seq` the head office has acknowledged; false, removing
  // nothing, when `epoch` is no longer this file's (a restore re-queued the books meanwhile).
  bool AcknowledgeOutbox(std::string_view epoch, int64_t up_to_seq);
  // How many entries wait to be shipped.
  int64_t OutboxWaiting();

  // ---- Totals (ledger_totals.cc) ----
  // Kept as a running tally: no ledger scan unless another connection changed the file.
  TCoopTotals LoadTotals();

  // ---- Change log (change_log.cc) ----
  // A cursor for the state a read started now sees: data_version first, so that a commit by
  // another connection racing with the read can only make the cursor older, never newer. Each
  // call hands out a new generation.
  ChangeCursor IssueChangeCursor();
  // SQLite's data_version: it changes only when another connection commits.
  int64_t DataVersion();

  // One use of a prepared statement. Statements are cached by their SQL text and reused; the
  // statement is reset when the Query ends, so no read keeps a transaction open behind it.
  class Query {
   public:
    Query(Query&& other) noexcept;
    ~Query();
    Query& operator=(Query&&) = delete;

    template <typename T>
    Query& Bind(const char* name, T value) {
      stmt_->Bind(name, value);
      return *this;
    }
    // Steps to the next row; returns whether there is one.
    bool Next() { return has_row_ = stmt_->Step(); }
    bool Eof() const { return !has_row_; }
    // Runs a statement that returns no rows.
    void Exec();

    std::string Text(std::string_view column) const { return stmt_->Text(column); }
    double Real(std::string_view column) const { return stmt_->Real(column); }
    int64_t Int(std::string_view column) const { return stmt_->Int(column); }

   private:
    friend class TCoopDB;
    Query(SqliteStatement* cached, bool* in_use, std::unique_ptr<SqliteStatement> owned);

    SqliteStatement* stmt_;
    bool* in_use_;  // the cache entry's flag, or null for an uncached statement
    std::unique_ptr<SqliteStatement> owned_;
    bool has_row_ = false;
  };

  Query Prepare(std::string_view sql);
  // A complete read query positioned on its first row (Eof() when empty). A failed first
  // step is retried once; the second failure propagates.
  Query OpenQuery(std::string_view sql);

  // One write operation: BEGIN IMMEDIATE on construction, COMMIT on Commit(), and ROLLBACK when
  // it ends uncommitted (a refusal or an exception), so nothing half-posted survives. The
  // operation records what it changes in tally(); the change reaches the running totals only
  // once the commit succeeded.
  class WriteTransaction {
   public:
    explicit WriteTransaction(TCoopDB& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    LedgerTally& tally() { return change_; }
    void Commit();

   private:
    TCoopDB& db_;
    LedgerTally change_;
    bool done_ = false;
  };

  // Holds one read snapshot across several queries; does nothing inside an open transaction.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(TCoopDB& db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    TCoopDB& db_;
    bool began_;
  };

 private:
  struct CachedStatement {
    std::unique_ptr<SqliteStatement> stmt;
    bool in_use = false;
  };

  void ApplyConnectionSettings();
  void EnsureSchema();
  void ExecBatch(const char* sql);
  void SeedSettings();
  // Insert the row a posting has filled and set its id (weigh_ins.cc, advances.cc). A ticket is
  // also counted in the transaction's tally, its farmer's earnings having been farmer_accrued.
  void InsertWeighIn(TWeighInRecord& w, double farmer_accrued, LedgerTally& change);
  void InsertAdvance(TInputAdvanceRecord& a);
  // Queues the posted weigh-in's SMS receipt (sms_receipts.cc).
  void QueueSmsReceipt(const TWeighInRecord& w, const TCoopSettings& settings);
  void CancelSmsReceipt(int32_t weigh_in_id);
  // Reversal bookkeeping (reversals.cc).
  bool MayReverse(const char* kind, int32_t id, const std::string& number, std::string& error);
  void LinkReversal(const char* kind, int32_t original_id, int32_t reversal_id,
                    const std::string& reason, const std::string& created_at);
  // The epoch, made now when there is none; inside a write transaction.
  std::string EnsureCentreEpoch();
  // The id of the row the last INSERT on this connection created.
  int32_t LastInsertId() const;

  // Inserts the pending action identity, if any, and forgets it; prunes old identities now and
  // then. Runs inside the committing transaction.
  void RecordPendingAction();
  // Drops the cached settings and tally when another connection has committed since they were
  // read (SQLite's data_version changes only for other connections' commits).
  void ForgetCachesIfChangedElsewhere();
  // The running tally, recomputed from the tables when it is not known.
  const LedgerTally& Tally();
  LedgerTally ComputeTally();

  std::string path_;
  sqlite3* db_ = nullptr;
  // Keyed by SQL text; looked up by string_view without building a string.
  struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };
  std::unordered_map<std::string, CachedStatement, SqlHash, std::equal_to<>> statements_;
  int64_t data_version_ = -1;
  std::optional<TCoopSettings> settings_;
  std::optional<LedgerTally> tally_;
  uint64_t change_run_ = 0;  // see InstallChangeLog
  std::string pending_action_id_;  // see RecordActionOnNextCommit
  int64_t last_action_prune_ms_ = 0;
  WalCheckpointer checkpointer_;
};

}  // namespace zc
