#include "suite/core/quorvi_manager.h"

#include <span>

#include "api/json_text.h"
#include "api/route_table.h"
#include "platform/files.h"
#include "platform/lan_address.h"
#include "platform/text.h"
#include "suite/backup/action_replay.h"
#include "suite/backup/archive_restore.h"
#include "suite/backup/backup_routes.h"
#include "suite/backup/backup_run.h"
#include "suite/backup/cloud_vault_routes.h"
#include "suite/backup/head_office_settings.h"
#include "suite/backup/team_sync.h"
#include "suite/business/business_profile.h"
#include "suite/business/customers.h"
#include "suite/business/paypal_payments.h"
#include "suite/business/paystack_payments.h"
#include "suite/core/app_info.h"
#include "suite/core/json_store.h"
#include "suite/core/suite_identity.h"
#include "suite/core/support_routes.h"
#include "suite/core/update_check.h"
#include "suite/core/update_restart.h"
#include "suite/devices/hardware_routes.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/messaging_routes.h"
#include "suite/messaging/notifications.h"
#include "suite/staff/staff_gate.h"
#include "suite/staff/staff_routes.h"

namespace zc {

namespace {

using SuiteHandler = ApiReply (*)(TQuorviManager&, ApiRequest&);

ApiReply SyncPing(TQuorviManager& suite, ApiRequest&) {
  const std::string port = std::to_string(suite.BoundPort());
  JsonWriter w;
  w.BeginObject()
      .Member("ok", true)
      .Member("appSlug", suite.AppSlug())
      .Member("appName", suite.AppName())
      .Member("version", kSuiteVersion)
      .Member("machineId", suite.MachineId())
      .Member("port", static_cast<int>(suite.BoundPort()))
      .Member("lanPhoneURL", "http://" + suite.LanAddress() + ":" + port + "/")
      .EndObject();
  ApiReply reply;
  reply.body = w.Take();
  return reply;
}

// Every suite route in matching order. A route without a handler belongs to a feature this
// build does not have yet and answers like an unknown route.
constexpr Route<SuiteHandler> kSuiteRoutes[] = {
    {"GET", "/api/quorvi/rbac/config", GetStaffConfig},
    {"GET", "/api/quorvi/info", GetAppInfo},
    {"GET", "/api/quorvi/customer-paystack/verify", PaystackCustomerVerify},
    {"GET", "/api/quorvi/customer-paypal/verify", PaypalCustomerVerify},
    {"GET", "/api/quorvi/hardware/scan", HardwareScan},
    {"POST", "/api/quorvi/hardware/scan", HardwareScan},
    {"GET", "/api/quorvi/sync/ping", SyncPing},
    {"GET", "/api/quorvi/sync/export", GetSyncExport},
    {"GET", "/api/quorvi/sync/rejected", GetSyncRejected},
    {"GET", "/api/quorvi/backup/status", GetBackupStatus},
    {"GET", "/api/quorvi/backup/download", GetBackupDownload},
    {"GET", "/api/quorvi/business-profile", GetBusinessProfile},
    {"GET", "/api/quorvi/head-office", GetHeadOffice},
    {"GET", "/api/quorvi/customers", GetCustomers},
    {"DELETE", "/api/quorvi/customers", PostOrDeleteCustomer},
    {"POST", "/api/quorvi/check-update", PostCheckUpdate},
    {"POST", "/api/quorvi/restart-update", PostRestartUpdate},
    {"POST", "/api/quorvi/open-url", PostOpenUrl},
    {"POST", "/api/quorvi/support-ticket", PostSupportTicket},
    {"POST", "/api/quorvi/integrations", PostIntegrations},
    {"POST", "/api/quorvi/hardware/print", PostHardwarePrint},
    {"POST", "/api/quorvi/sms/send", PostSmsSend},
    {"POST", "/api/quorvi/customer-paystack/charge", PaystackCustomerCharge},
    {"POST", "/api/quorvi/customer-paypal/create", PaypalCustomerCreate},
    {"POST", "/api/quorvi/sync/import", PostSyncImport},
    {"POST", "/api/quorvi/sync/cloud-now", PostSyncCloudNow},
    {"POST", "/api/quorvi/sync/rejected/clear", PostSyncRejectedClear},
    {"POST", "/api/quorvi/notify", PostNotify},
    {"POST", "/api/quorvi/backup/config", PostBackupConfig},
    {"POST", "/api/quorvi/backup/pick-folder", PostBackupPickFolder},
    {"POST", "/api/quorvi/backup/run-now", PostBackupRunNow},
    {"POST", "/api/quorvi/backup/restore", PostBackupRestore},
    {"POST", "/api/quorvi/backup/cloud/status", PostCloudBackupStatus},
    {"POST", "/api/quorvi/backup/cloud/restore", PostCloudBackupRestore},
    {"POST", "/api/quorvi/backup/cloud/delete", PostCloudBackupDelete},
    {"POST", "/api/quorvi/business-profile", PostBusinessProfile},
    {"POST", "/api/quorvi/head-office", PostHeadOffice},
    {"POST", "/api/quorvi/customers", PostOrDeleteCustomer},
    {"POST", "/api/quorvi/messaging/send", PostMessagingSend},
    {"POST", "/api/quorvi/provider-request", PostProviderRequest},
    {"POST", "/api/quorvi/hardware/cash-drawer", PostCashDrawer},
    {"POST", "/api/quorvi/error-report", PostErrorReport},
    {"POST", "/api/quorvi/rbac/login", PostStaffLogin},
    {"POST", "/api/quorvi/rbac/logout", PostStaffLogout},
    {"POST", "/api/quorvi/rbac/save", PostStaffSave},
    {"POST", "/api/quorvi/rbac/audit", PostStaffAudit},
};

// Routes that manage the workstation itself (its browser, files, backups, devices, credentials
// and staff): while staff access is off, only the workstation may call them.
constexpr const char* kWorkstationOnlyPaths[] = {
    "/api/quorvi/open-url",
    "/api/quorvi/integrations",
    "/api/quorvi/head-office",
    "/api/quorvi/rbac/save",
    "/api/quorvi/backup/config",
    "/api/quorvi/backup/pick-folder",
    "/api/quorvi/backup/run-now",
    "/api/quorvi/backup/restore",
    "/api/quorvi/backup/cloud/status",
    "/api/quorvi/backup/cloud/restore",
    "/api/quorvi/backup/cloud/delete",
    "/api/quorvi/check-update",
    "/api/quorvi/restart-update",
    "/api/quorvi/sync/cloud-now",
    "/api/quorvi/sync/rejected",
    "/api/quorvi/sync/rejected/clear",
    "/api/quorvi/hardware/scan",
    "/api/quorvi/hardware/print",
    "/api/quorvi/hardware/cash-drawer",
};

constexpr const char* kWorkstationOnly =
    "This action is only available on the workstation itself. Turn on staff access to manage it "
    "from other devices.";

// Compares the whole path exactly and ignores the method, so one entry covers both GET and POST of
// hardware/scan. A new route stays open to other devices until its path is added to the table.
bool IsWorkstationOnly(const std::string& path) {
  for (const char* p : kWorkstationOnlyPaths)
    if (path == p) return true;
  return false;
}

}  // namespace

// Returns a refusal when the client has used up its allowance, or nullopt when the handler may go
// on. Calling it also counts against the limit, so call it once per request.
std::optional<ApiReply> RefuseOverLimit(TQuorviManager& suite, ClientRateLimit& limit,
                                        const std::string& client, std::string_view what) {
  int wait = 0;
  {
    // The limiter is shared by request threads, so Take runs under the suite's lock; the reply is
    // built after the lock is released.
    MutexLock lock(suite.Lock());
    wait = limit.Take(client, ClientRateLimit::Clock::now());
  }
  if (wait > 0) return TryAgainLater(what, wait);
  return std::nullopt;
}

bool IsLoopbackClient(const std::string& address) {
  return StartsWith(address, "127.") || address == "::1" || StartsWith(address, "::ffff:127.");
}

// Finds a query value by name, ignoring the name's case; the first match wins. The value comes
// back as sent, without percent-decoding: "a=1&Token=x%20y" asked for "token" skips "a=1" and
// gives "x%20y". A missing name, a name without "=" and an empty value all give "", so callers
// can't tell them apart.
std::string QueryParam(std::string_view query, std::string_view name) {
  while (true) {
    const size_t amp = query.find('&');
    // With no "&" left, amp is npos and substr takes the whole rest, so the last piece needs no
    // special case.
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (EqualsIgnoreCase(piece.substr(0, eq), name))
      return eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    query.remove_prefix(amp + 1);
  }
}

TQuorviManager::TQuorviManager(const std::string& app_id, const std::string& app_name,
                               const std::string& folder, uint16_t port,
                               const std::string& ui_dir)
    : app_slug_(LowerAscii(Trim(app_id))),
      app_name_(Trim(app_name)),
      base_dir_(WithTrailingSlash(folder)),
      bound_port_(port),
      machine_id_(zc::MachineId(base_dir_)),
      lan_address_(zc::LanAddress()),
      tick_(TestTickOr(std::chrono::seconds(20))),
      start_delay_(TestTickOr(std::chrono::milliseconds(1200))),
      staff_(StorePath(kRbacStore)),
      shell_assets_(ui_dir.empty() ? base_dir_ + "ui/" : ui_dir),
      secrets_(DefaultSecretKeyPath(app_slug_)) {
  CreatePrivateFolder(base_dir_ + "data");
  CreateFolders(base_dir_ + "updates");
  CreateFolders(base_dir_ + "backups");
  scheduler_.Start([this](WorkerThread& self) { RunScheduler(self); });
}

TQuorviManager::~TQuorviManager() { Shutdown(); }

void TQuorviManager::SwitchShipping(bool on) {
  if (!head_office_.switch_shipping) throw std::runtime_error("There is no ledger to ship from.");
  head_office_.switch_shipping(on);
}

// Returns nullopt for a path that is not the suite's, leaving it to the caller.
std::optional<ApiReply> TQuorviManager::HandleSuiteRequest(ApiRequest& request) {
  if (std::optional<ApiReply> asset = shell_assets_.Serve(request)) return asset;
  // Runs before the prefix test, so requests outside /api/quorvi/ pass the staff gate as well.
  GateOutcome gate = StaffGate(*this, request);
  if (gate.refusal) return std::move(gate.refusal);
  if (!StartsWith(request.path, "/api/quorvi/")) return std::nullopt;
  const Route<SuiteHandler>* route =
      FindRoute(std::span<const Route<SuiteHandler>>(kSuiteRoutes), request.method, request.path);
  if (!route || !route->handler) return ErrorReply(404, kNoSuchRoute);
  if (!gate.access_on && IsWorkstationOnly(request.path) && !IsLoopbackClient(request.client_address))
    return ErrorReply(403, kWorkstationOnly);
  return route->handler(*this, request);
}

// Gives nullopt in three cases: no callback is set, the state is empty, or the callback throws.
std::optional<std::string> TQuorviManager::FetchLocalState() {
  if (!local_api_.fetch_state) return std::nullopt;
  try {
    std::string state = local_api_.fetch_state();
    if (state.empty()) return std::nullopt;
    return state;
  } catch (const std::exception&) {
    return std::nullopt;  // the ledger failed: the callers answer that the state is unreadable
  }
}

ApiReply TQuorviManager::HandleLocally(ApiRequest& request) {
  if (!local_api_.handle) return ErrorReply(503, "The local API is not available.");
  return local_api_.handle(request);
}

// Schedules one background run after start_delay_. Calls made while a run is pending are dropped,
// so a burst of them leads to a single run.
void TQuorviManager::StartBackgroundWorker() {
  MutexLock lock(workers_mutex_);
  if (shut_down_ || one_shot_pending_) return;
  if (one_shot_) one_shot_->Join();  // its run is over
  one_shot_ = std::make_unique<WorkerThread>();
  // Set before Start: a thread that finished first would otherwise have its reset overwritten, and
  // no later run could be scheduled.
  one_shot_pending_ = true;
  one_shot_->Start([this](WorkerThread& self) {
    // SleepFor returns false when the worker is stopped; the work is then skipped, but the pending
    // flag is still cleared.
    if (self.SleepFor(start_delay_)) RunBackgroundWorkSafely();
    one_shot_pending_ = false;
  });
}

// A caller that finds a run in progress returns at once instead of waiting. lock_ is held only to
// change the flag, not during the work itself.
void TQuorviManager::DoBackgroundWork() {
  {
    MutexLock lock(lock_);
    if (state_.background_busy) return;
    state_.background_busy = true;
  }
  // Clears the flag on an exception too; otherwise every later run would return early. It is
  // declared after the busy test so that a skipped call can't clear the flag of the run in
  // progress.
  struct ClearBusy {
    TQuorviManager* suite;
    ~ClearBusy() {
      MutexLock lock(suite->lock_);
      suite->state_.background_busy = false;
    }
  } clear_busy{this};
  SyncPendingTickets(*this);
  PushTeamSyncIfDue(*this);
  CheckForUpdate(*this);
}

// Runs the backup tick on every wake-up and the background work on every third. With the default
// 20-second tick that is about every 20 and 60 seconds, plus the time the work takes.
void TQuorviManager::RunScheduler(WorkerThread& self) {
  int ticks = 0;
  while (self.SleepFor(tick_)) {
    RunBackupTickSafely();
    if (++ticks < 3) continue;
    ticks = 0;
    RunBackgroundWorkSafely();
  }
}

// An exception escaping here would end the scheduler's loop, or leave one_shot_pending_ set in the
// one-shot thread.
void TQuorviManager::RunBackgroundWorkSafely() {
  try {
    DoBackgroundWork();
  } catch (const std::exception&) {
    // A failed run (a store that cannot be written) is tried again by the next one.
  }
}

void TQuorviManager::RunBackupTickSafely() {
  try {
    BackupTick(*this);
  } catch (const std::exception&) {
    // A failed scheduled backup is tried again at its next due time, already stored.
  }
}

void TQuorviManager::Shutdown() {
  // Comes first so that a worker blocked in an HTTP call fails quickly and the joins below don't
  // wait for a slow peer.
  http_.CancelAll();
  std::unique_ptr<WorkerThread> one_shot;
  {
    // Setting shut_down_ and taking the one-shot under the same lock means no new worker can start
    // afterwards. A second call finds no one-shot left.
    MutexLock lock(workers_mutex_);
    shut_down_ = true;
    one_shot = std::move(one_shot_);
  }
  // Both threads are told to stop before either is joined, so they wind down side by side. The
  // joins run without workers_mutex_, so a concurrent StartBackgroundWorker returns without
  // waiting for them.
  scheduler_.Stop();
  if (one_shot) one_shot->Stop();
  scheduler_.Join();
  if (one_shot) one_shot->Join();
}

}  // namespace zc
