// The SMS log: quorvi_sms_log.json, the newest 50 send attempts through MSpace or the GSM modem.
// Safe from any thread; AppendSmsLog takes the suite lock itself, so callers must not hold it.
#pragma once

#include <string>

namespace zc {

class TQuorviManager;

inline constexpr size_t kMaxSmsLogEntries = 50;

// Inserts an entry at the front and drops the oldest beyond the cap. A log file that is not an
// array starts over.
void AppendSmsLog(TQuorviManager& suite, const std::string& channel, const std::string& status,
                  const std::string& summary, int recipients);

}  // namespace zc
