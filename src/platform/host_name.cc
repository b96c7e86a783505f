/*
 * Asks for one byte less than the zeroed buffer holds, so the name stays terminated.
 */
#include "platform/host_name.h"

#include <unistd.h>

namespace zc {

std::string HostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace zc
