// The staged update's way out of the suite: the restart route, which asks the host to shut down
// once its reply is on its way, and the hand-over of the staged file to the host's exit step,
// which runs it in place of this program.
#pragma once

#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;
struct SuiteState;

inline constexpr const char* kNoUpdateReady = "No update is ready to install.";

// Whether a verified update is staged; REQUIRES the suite lock.
bool UpdateReady(const SuiteState& state);

// 409 kNoUpdateReady when nothing is staged. Otherwise 200 with a message naming the version,
// and the process is asked to shut down in order (as SIGTERM does), after which the host starts
// the update.
ApiReply PostRestartUpdate(TQuorviManager& suite, ApiRequest& request);

// The staged update's path, taken out of the suite state (so it is started once); empty when
// nothing is staged.
std::string TakeStagedUpdate(TQuorviManager& suite);

}  // namespace zc
