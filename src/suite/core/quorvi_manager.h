// TQuorviManager: the suite layer's one object. Created by the API thread before the server
// binds, it offers every request its shell assets, its gate and the "/api/quorvi/" routes, and
// runs the suite's background threads. Handle is safe from any thread; the fields that change
// after creation are guarded by the suite lock, which is always taken before the ledger lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/request_hook.h"
#include "headoffice/head_office_link.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"
#include "suite/core/outbound_http.h"
#include "suite/core/secret_box.h"
#include "suite/core/shell_assets.h"
#include "suite/core/store_snapshot.h"
#include "suite/core/update_backoff.h"
#include "suite/staff/client_rate_limit.h"
#include "suite/staff/staff_state.h"

namespace zc {

// Store files of data/, each described by the code that owns it.
inline constexpr const char* kTicketsStore = "quorvi_tickets.json";
inline constexpr const char* kIntegrationsStore = "quorvi_integrations.json";
inline constexpr const char* kSmsLogStore = "quorvi_sms_log.json";
inline constexpr const char* kBackupConfigStore = "quorvi_backup_config.json";
inline constexpr const char* kNotificationsStore = "quorvi_notifications.json";
inline constexpr const char* kBusinessStore = "quorvi_business.json";
inline constexpr const char* kCustomersStore = "quorvi_customers.json";
inline constexpr const char* kRbacStore = "quorvi_rbac.json";
inline constexpr const char* kSyncRejectedStore = "quorvi_sync_rejected.json";

// What the suite changes after creation; read and written only under the suite lock.
struct SuiteState {
  std::string update_status = "up_to_date";  // the update check's state
  std::string latest_version = kSuiteVersion;
  std::string release_notes;
  std::string staged_update;  // the verified executable under updates/, swapped in at exit
  UpdateBackoff update_backoff;  // after failed downloads of the update
  std::string hardware_cache = R"({"printers":[],"modems":[]})";  // the last hardware scan
  bool background_busy = false;  // a background run is under way
  StoreSnapshot customers;  // the customers store, kept parsed between saves
  ClientRateLimit notify_events{10, std::chrono::minutes(1)};  // the notify route's callers
  ClientRateLimit error_reports{10, std::chrono::minutes(1)};  // the error-report route's callers
};

// The value of the first "name=value" piece of the raw query whose name matches (ignoring
// case), exactly as written: not percent-decoded, not trimmed. Empty when there is none.
std::string QueryParam(std::string_view query, std::string_view name);

class TQuorviManager;

// The 429 reply "Too many <what>..." when `client` has used up `limit`, a limit guarded by the
// suite lock (taken here); nothing when the event may happen, which then counts.
std::optional<ApiReply> RefuseOverLimit(TQuorviManager& suite, ClientRateLimit& limit,
                                        const std::string& client, std::string_view what);

// Whether the client is this workstation (a loopback address, IPv4 or IPv6).
bool IsLoopbackClient(const std::string& address);

class TQuorviManager : public RequestHook {
 public:
  // Computes the identity, creates data/ (0700), updates/ and backups/ under `folder` and
  // starts the scheduler. `port` is the requested port until SetBoundPort. The shell's assets
  // come from ui_dir ("" is folder's ui/).
  TQuorviManager(const std::string& app_id, const std::string& app_name, const std::string& folder,
                 uint16_t port, const std::string& ui_dir = "");
  // Shutdown, then release.
  ~TQuorviManager() override;
  TQuorviManager(const TQuorviManager&) = delete;
  TQuorviManager& operator=(const TQuorviManager&) = delete;

  // The dispatcher: shell assets, the staff gate, the workstation-only rule (while staff access
  // is off), the suite routes.
  std::optional<ApiReply> Handle(ApiRequest& request) override { return HandleSuiteRequest(request); }
  std::optional<ApiReply> HandleSuiteRequest(ApiRequest& request);

  // The port the server really listens on.
  void SetBoundPort(uint16_t port) { bound_port_ = port; }
  uint16_t BoundPort() const { return bound_port_; }

  // Starts the one-shot background run (after the start delay) unless one is pending or under
  // way, which covers this request too.
  void StartBackgroundWorker();
  // The background work; returns at once when another run is under way.
  void DoBackgroundWork();
  // Ends the outbound calls in flight (connection threads waiting on them return at once).
  void CancelOutboundCalls() { http_.CancelAll(); }
  // Cancels outbound calls, stops and joins the background threads. Idempotent.
  void Shutdown();

  const std::string& AppSlug() const { return app_slug_; }
  const std::string& AppName() const { return app_name_; }
  const std::string& BaseDir() const { return base_dir_; }
  const std::string& MachineId() const { return machine_id_; }
  const std::string& LanAddress() const { return lan_address_; }
  // BaseDir + "data/" + name.
  std::string StorePath(const char* name) const { return base_dir_ + "data/" + name; }
  Mutex& Lock() RETURN_CAPABILITY(lock_) { return lock_; }
  SuiteState& State() REQUIRES(lock_) { return state_; }
  StaffState& Staff() REQUIRES(lock_) { return staff_; }
  // Serialises the staff routes' read-modify-write of their store, including the slow PIN
  // hashing, which must not hold up the suite lock. Taken before the suite lock.
  Mutex& StaffWrites() RETURN_CAPABILITY(staff_writes_) { return staff_writes_; }
  OutboundHttp& Http() { return http_; }
  // Serialises backup runs and restores, which take minutes and so must not hold the suite
  // lock. Taken before the suite lock, never under it.
  std::mutex& BackupRuns() { return backup_runs_; }

  // Runs work(ledger path) while the ledger's requests wait, returning its result. The ledger
  // notices another connection's commit by itself and rebuilds its cached settings and totals.
  using LedgerGuard = std::function<bool(const std::function<bool(const std::string&)>&)>;
  // Set by the owner of the ledger before the first request; without one there is no live
  // ledger and work runs at once with an empty path.
  void SetLedgerGuard(LedgerGuard guard) { ledger_guard_ = std::move(guard); }
  bool WithLedgerHeld(const std::function<bool(const std::string&)>& work) {
    return ledger_guard_ ? ledger_guard_(work) : work("");
  }
  // The local API in process, for the team sync: the state document exactly as GET /api/state
  // answers it in full (built under the ledger lock), and one request through the whole request
  // pipeline (origin guard, hooks with the staff gate, ledger routes). Neither goes over HTTP.
  struct LocalApi {
    std::function<std::string()> fetch_state;
    std::function<ApiReply(ApiRequest&)> handle;
  };
  // Set by the owner of the pipeline before the first request.
  void SetLocalApi(LocalApi api) { local_api_ = std::move(api); }
  // The state document; nothing without a local API or when building it failed.
  std::optional<std::string> FetchLocalState();
  // The request's reply through the pipeline; 503 without a local API.
  ApiReply HandleLocally(ApiRequest& request);

  // The centre's shipping to its head office, run by the owner of the ledger: switching the
  // ledger's recording on or off, how shipping stands, and waking the shipping thread.
  struct HeadOfficeControl {
    std::function<void(bool)> switch_shipping;
    std::function<THeadOfficeStatus()> status;
    std::function<void()> wake;
  };
  // Set by the owner of the ledger before the first request.
  void SetHeadOfficeControl(HeadOfficeControl control) { head_office_ = std::move(control); }
  // Raises std::runtime_error without a ledger.
  void SwitchShipping(bool on);
  THeadOfficeStatus HeadOfficeStatus() { return head_office_.status ? head_office_.status() : THeadOfficeStatus{}; }
  void WakeHeadOfficeShipper() {
    if (head_office_.wake) head_office_.wake();
  }

  // Seals and opens the credentials kept in the stores.
  SecretBox& Secrets() { return secrets_; }

 private:
  void RunScheduler(WorkerThread& self);
  void RunBackgroundWorkSafely();
  void RunBackupTickSafely();

  // Identity: written during creation only.
  const std::string app_slug_;
  const std::string app_name_;
  const std::string base_dir_;  // ends in "/"
  std::atomic<uint16_t> bound_port_;  // the requested port until the server has bound
  const std::string machine_id_;
  const std::string lan_address_;
  const std::chrono::milliseconds tick_;         // the scheduler's period
  const std::chrono::milliseconds start_delay_;  // before the one-shot run

  Mutex lock_;
  SuiteState state_ GUARDED_BY(lock_);
  StaffState staff_ GUARDED_BY(lock_);
  Mutex staff_writes_;
  std::mutex backup_runs_;
  LedgerGuard ledger_guard_;  // written before the first request only
  LocalApi local_api_;        // written before the first request only
  HeadOfficeControl head_office_;  // written before the first request only

  ShellAssets shell_assets_;
  OutboundHttp http_;
  SecretBox secrets_;

  Mutex workers_mutex_;  // never held with lock_
  bool shut_down_ GUARDED_BY(workers_mutex_) = false;
  std::unique_ptr<WorkerThread> one_shot_ GUARDED_BY(workers_mutex_);
  std::atomic<bool> one_shot_pending_{false};  // started and not yet through its run
  WorkerThread scheduler_;
};

}  // namespace zc
