/*
 * Trims the host name and falls back to a fixed label.
 */
#include "suite/backup/device_name.h"

#include "platform/host_name.h"
#include "platform/text.h"

namespace zc {

std::string DeviceName() {
  const std::string host = Trim(HostName());
  return host.empty() ? "Linux PC" : host;
}

}  // namespace zc
