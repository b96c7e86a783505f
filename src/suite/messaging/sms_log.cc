// quorvi_sms_log.json: an array, newest first, at most kMaxSmsLogEntries entries, each
//   "createdAt"    local time "yyyy-mm-dd hh:nn:ss" of the attempt
//   "channel"      the gateway, "MSpace Bulk SMS v2" or "GSM modem (/dev/ttyUSB0)"
//   "recipients"   how many recipients the entry covers
//   "status"       short outcome ("Sent (111)", "Rejected", "Dispatched", "Failed (HTTP 401)", "Sent")
//   "summary"      one line about it
// in this order.
#include "suite/messaging/sms_log.h"

#include "platform/local_time.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"

namespace zc {

void AppendSmsLog(TQuorviManager& suite, const std::string& channel, const std::string& status,
                  const std::string& summary, int recipients) {
  const StoreJson entry{{"createdAt", LocalTimestamp()},
                        {"channel", channel},
                        {"recipients", recipients},
                        {"status", status},
                        {"summary", summary}};
  MutexLock lock(suite.Lock());
  const std::string path = suite.StorePath(kSmsLogStore);
  StoreJson log = ReadStore(path, StoreJson::array());
  log.insert(log.begin(), entry);
  while (log.size() > kMaxSmsLogEntries) log.erase(log.size() - 1);
  SaveStore(path, log);
}

}  // namespace zc
