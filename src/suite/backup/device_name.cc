#include "suite/backup/device_name.h"

#include <unistd.h>

#include "platform/text.h"

namespace zc {

std::string DeviceName() {
  char name[256] = {};
  const std::string host = gethostname(name, sizeof name - 1) == 0 ? Trim(name) : "";
  return host.empty() ? "Linux PC" : host;
}

}  // namespace zc
