// The folder of the running executable; everything the program stores or serves lies below it.
#pragma once

#include <string>

namespace zc {

// Absolute folder of the executable (from /proc/self/exe), always ending in "/".
std::string AppDir();

}  // namespace zc
