// The desktop host: the application window of the optional window-host library, or the default
// browser with a small controller window (GTK) that keeps the process alive, or, without a
// display, the console. Runs on the main thread.
#pragma once

#include <string>

namespace zc {

// Shows the URL in the window-host library's own window (AppDir + "libquorvi_webview.so",
// export "quorvi_run_webview2"); true when the window was shown and then closed by the user.
bool TryRunWebViewWindow(const std::string& title, const std::string& url, int width, int height);

// Opens the URL in the default browser and shows the controller window until the user quits it
// or QuitControllerWindow is called; without a display it waits for QuitControllerWindow.
void RunControllerWindow(const std::string& title, const std::string& url);
// Ends RunControllerWindow (at once, or as soon as it starts). Safe from any thread.
void QuitControllerWindow();

// AppDir-style folder (ending in "/"): its "ui/app-icon.ico", else the first "*.ico" in it, else
// the first in its "ui/"; empty when there is none.
std::string FindAppIcon(const std::string& folder);

}  // namespace zc
