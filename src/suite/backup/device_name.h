// The name this workstation shows beside its copies in the vendor's cloud. Safe from any thread.
#pragma once

#include <string>

namespace zc {

// The host name (trimmed), or "Linux PC" when there is none.
std::string DeviceName();

}  // namespace zc
