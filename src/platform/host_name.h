// This machine's host name, as gethostname reports it. Safe from any thread.
#pragma once

#include <string>

namespace zc {

// Empty when the system gives none.
std::string HostName();

}  // namespace zc
