// The folder of the running executable, and the pages' folder that goes with it: by default
// everything the program stores or serves lies below the executable's folder.
#pragma once

#include <string>

namespace zc {

// Absolute folder of the executable (from /proc/self/exe), always ending in "/".
std::string AppDir();

// Where an installed program (/usr/bin) keeps its own files: "../share/zarvo-coop/" from
// app_dir, normalised, ending in "/".
std::string InstalledShareDir(const std::string& app_dir);

// The folder of the pages for an executable in app_dir, ending in "/": "ui/" beside it, else
// the installed share folder's "ui/"; "ui/" beside it when neither exists.
std::string UiDir(const std::string& app_dir);

}  // namespace zc
