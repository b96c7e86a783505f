// A stand-in for the window-host library: records its arguments in the file named by
// ZARVO_FAKE_WEBVIEW_LOG (one per line) and returns the number in ZARVO_FAKE_WEBVIEW_RESULT.
#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" int32_t quorvi_run_webview2(const char* title, const char* url, int32_t width,
                                       int32_t height, const char* app_dir,
                                       const char* icon_path) {
  if (const char* log = std::getenv("ZARVO_FAKE_WEBVIEW_LOG")) {
    std::ofstream out(log);
    out << title << "\n" << url << "\n" << width << "\n" << height << "\n" << app_dir << "\n"
        << icon_path << "\n";
  }
  const char* result = std::getenv("ZARVO_FAKE_WEBVIEW_RESULT");
  return result ? std::atoi(result) : 1;
}
