// Replacing the running program with a verified update: the running executable is renamed to
// "<exe>.bak", the new file renamed into its place and executed in this same process (same pid,
// so a service manager keeps tracking it). No shell is involved. ReplaceAndExec is meant for the
// very end of main, when every other thread has been joined and every descriptor of ours is
// close-on-exec.
#pragma once

#include <string>
#include <vector>

namespace zc {

// The running executable's path (from /proc/self/exe); empty when it cannot be read.
std::string RunningExecutable();

// The file an installed package puts in its share folder (InstalledShareDir), "package-managed":
// the system's package manager updates this program, nothing else.
std::string PackageMarkerFor(const std::string& executable);

// Whether this process may swap another file in for `executable`: it is a regular file, not
// installed by the system's package manager, in a folder writable by us.
bool CanReplaceExecutable(const std::string& executable);

// Moves `executable` to "<executable>.bak" (replacing an older one), moves `replacement` into
// its place with mode 0755 and executes it with argv and this environment, each "NAME=value" of
// extra_env replacing a variable of that name. Returns only on failure, with the old executable
// back in place (and the replacement at its own name again) and a sentence saying what failed.
std::string ReplaceAndExec(const std::string& executable, const std::string& replacement,
                           char* const argv[], const std::vector<std::string>& extra_env);

}  // namespace zc
