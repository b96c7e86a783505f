#include "suite/core/update_restart.h"

#include <utility>

#include "api/json_text.h"
#include "platform/files.h"
#include "platform/shutdown_signal.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

bool UpdateReady(const SuiteState& state) {
  return state.update_status == "ready_to_restart" && !state.staged_update.empty();
}

ApiReply PostRestartUpdate(TQuorviManager& suite, ApiRequest&) {
  std::string version;
  {
    MutexLock lock(suite.Lock());
    const SuiteState& state = suite.State();
    if (!UpdateReady(state) || !FileExists(state.staged_update))
      return ErrorReply(409, kNoUpdateReady);
    version = state.latest_version;
  }
  // The host shuts down as on SIGTERM: the listener stops, this reply and every request in
  // flight are finished, and the ledger is closed before the update starts.
  RequestShutdown();
  JsonWriter w;
  w.BeginObject()
      .Member("ok", true)
      .Member("message", "Restarting to install version " + version +
                             ". The page reconnects in a few seconds.")
      .EndObject();
  ApiReply reply;
  reply.body = w.Take();
  return reply;
}

std::string TakeStagedUpdate(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  SuiteState& state = suite.State();
  if (!UpdateReady(state)) return "";
  return std::exchange(state.staged_update, std::string());
}

}  // namespace zc
