// StaffState: what staff access keeps in memory (the cached store, the sessions, the PIN
// throttle, the audit events' rate limit). Owned by the suite manager and used only under the
// suite lock.
#pragma once

#include <chrono>
#include <string>

#include "suite/staff/client_rate_limit.h"
#include "suite/staff/pin_throttle.h"
#include "suite/staff/staff_sessions.h"
#include "suite/staff/staff_store.h"

namespace zc {

struct StaffState {
  explicit StaffState(std::string store_path) : store(std::move(store_path)) {}

  StaffStore store;
  StaffSessions sessions;
  PinThrottle pin_throttle;
  ClientRateLimit audit_events{30, std::chrono::minutes(1)};
};

}  // namespace zc
