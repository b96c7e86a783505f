// The update check: the vendor's manifest names the newest version, and a newer executable is
// downloaded, verified (its SHA-256 and that it is an x86-64 ELF program) and staged under
// updates/ for the swap at exit. Runs on the background threads; the state it records lives in
// SuiteState and is written only under the suite lock, never held across a network call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "platform/executable_swap.h"

namespace zc {

class TQuorviManager;

// A staged executable larger than this is refused while it downloads.
inline constexpr uint64_t kMaxUpdateBytes = uint64_t{256} << 20;

// 1 when a is the newer version, -1 when b is, 0 when they are the same: each trimmed, one
// leading "v" or "V" dropped, and the first three dot-separated parts compared as numbers (a
// missing or non-numeric part counts as 0; later parts are ignored).
int CompareVersions(std::string_view a, std::string_view b);

// Whether a manifest's version may name a file: an optional "v", then one to four
// dot-separated runs of digits.
bool IsUpdateVersion(std::string_view version);

// Whether the file starts as a 64-bit little-endian x86-64 ELF executable or PIE.
bool IsX86_64Executable(const std::string& path);

// Asks the vendor for the manifest and stages a newer verified executable, moving the update
// status through "checking" to "offline", "up_to_date", "downloading" or "ready_to_restart".
// When `executable` (the program the update would replace) cannot be replaced by this process,
// or was installed by the system's package manager, a newer version is only reported:
// "not_applicable", nothing downloaded. After a failed
// download the same version waits out its back-off ("up_to_date" meanwhile). Does nothing once
// an update is staged. The caller makes runs mutually exclusive.
void CheckForUpdate(TQuorviManager& suite, const std::string& executable = RunningExecutable());

// Starts a background check and answers at once.
ApiReply PostCheckUpdate(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
