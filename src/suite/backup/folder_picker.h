// The native "choose a folder" dialog of the desktop, for the backup folder: zenity, else
// kdialog, run without a shell on the calling thread, which it blocks for at most two minutes.
// Safe from any thread; never call it under the suite lock.
#pragma once

#include <optional>
#include <string>

namespace zc {

inline constexpr int kFolderPickerTimeLimitMs = 120000;

// The folder the user chose (an absolute path), starting from `initial` when that is an existing folder;
// nothing when the dialog was cancelled, closed or timed out, or when there is no display
// (neither DISPLAY nor WAYLAND_DISPLAY) or neither program is on the PATH.
std::optional<std::string> PickFolder(const std::string& initial);

}  // namespace zc
