// ZarvoCoop: the co-op ledger server. Start-up opens the ledger, starts the API server and hosts
// the page until the user is done or SIGTERM/SIGINT arrives (the update restart route sends the
// latter); shutdown stops the server before the database is checkpointed and closed, and then
// starts a staged update in place of this process. With --head-office it serves the head
// office's view of every centre from PostgreSQL instead, and has no ledger of its own.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "host/command_line.h"
#include "host/head_office_host.h"
#include "host/host.h"
#include "ledger/coop_db.h"
#include "platform/app_dir.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/shutdown_signal.h"
#include "suite/core/json_store.h"
#include "suite/core/update_restart.h"

namespace {

// The folder everything the program writes goes under: --data-dir's (absolute, made when
// missing), else the executable's own.
std::string StateFolder(const zc::TCommandLine& command_line, const std::string& app_dir) {
  if (!command_line.data_dir) return app_dir;
  if (command_line.data_dir->empty()) throw std::runtime_error("--data-dir needs a folder");
  const std::string folder = zc::WithTrailingSlash(std::filesystem::absolute(*command_line.data_dir).string());
  zc::CreatePrivateFolder(folder);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const zc::TCommandLine command_line = zc::ParseCommandLine(args);
  const std::string app_dir = zc::AppDir();
  const std::string ui_dir = zc::UiDir(app_dir);
  if (command_line.help) {
    std::fputs(zc::HelpText(app_dir, ui_dir).c_str(), stdout);
    return 0;
  }
  if (command_line.version) {
    std::puts(zc::VersionText().c_str());
    return 0;
  }
  zc::BlockShutdownSignals();  // before any thread starts, so only the host receives them
  const uint16_t port = zc::RequestedPort();  // also before any thread: it edits the environment
  if (command_line.head_office) return zc::RunHeadOffice(*command_line.head_office, ui_dir, port, args);

  try {
    const std::string dir = StateFolder(command_line, app_dir);
    if (::chdir(dir.c_str()) != 0) std::perror("chdir");
    zc::CreatePrivateFolder(dir + "data");
    const zc::InstanceLock instance(dir + "data/zarvo_coop.lock");
    if (!instance.Held()) {
      std::fprintf(stderr,
                   "ZarvoCoop cannot start: another copy is already running with the data folder "
                   "%sdata. Close that copy first.\n",
                   dir.c_str());
      return 3;
    }
    zc::TCoopDB db(dir + "data/zarvo_coop.sqlite3");
    zc::TCoopApiThread api(db, dir, port, /*with_suite=*/true, ui_dir);
    api.Start();
    if (!api.WaitUntilListening()) {
      std::fprintf(stderr,
                   "ZarvoCoop cannot start: no port from %d to %d could be opened for listening "
                   "(all in use or not permitted).\n",
                   port, port + zc::TCoopApiThread::kPortAttempts - 1);
      return 2;
    }
    std::once_flag stopped;
    std::string staged_update;
    // Every descriptor of ours is close-on-exec, so the instance lock goes with the exec.
    auto shut_down = [&] {
      std::call_once(stopped, [&] {
        api.StopServer();
        api.Join();
        staged_update = zc::TakeStagedUpdate(*api.suite());
        db.Close();
      });
      return staged_update.empty() ? 0 : zc::LaunchStagedUpdate(staged_update, argv, api.Port());
    };
    zc::RunDesktopHost(zc::kWindowTitle, zc::LocalUrl(api.Port()), 1360, 850, args, shut_down);
    return shut_down();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZarvoCoop cannot start: %s\n", e.what());
    return 1;
  }
}
