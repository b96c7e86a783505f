/*
 * Puts the running local server in front of the user and blocks until the user or another thread
 * ends it. TryRunWebViewWindow runs the optional library's window; when it returns false, the
 * caller can turn to RunControllerWindow, which opens the browser and then waits in a GTK loop or,
 * without GTK or a display, on a condition variable. QuitControllerWindow cannot tell which wait
 * is in use, so it ends both, through quit_requested and through a callback queued for the GTK
 * loop.
 */
#include "host/desktop_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/app_dir.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/process.h"

#ifdef ZC_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace zc {

namespace fs = std::filesystem;

namespace {

Mutex quit_mutex;
CondVar quit_requested_changed;
// Set once and never cleared, so a request that arrives before the wait begins is still seen, and
// a later wait returns at once.
bool quit_requested GUARDED_BY(quit_mutex) = false;

using RunWebView = int32_t (*)(const char* title, const char* url, int32_t width, int32_t height,
                               const char* app_dir, const char* icon_path);

// The first "*.ico" file of the folder in name order, or empty.
std::string FirstIcon(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that is missing or cannot be opened yields no entries
  // instead of an exception. The extension must match in case, so "A.ICO" is passed over.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".ico") names.push_back(entry.path().filename().string());
  if (names.empty()) return std::string();
  // Directory order is arbitrary, so the smallest name is picked to get the same icon on each
  // start. Names compare by bytes: "B.ico" comes before "a.ico". The folder must end in "/", as
  // nothing is put between it and the name.
  return folder + *std::min_element(names.begin(), names.end());
}

#ifdef ZC_HAVE_GTK
void OnOpenClicked(GtkButton*, gpointer url) { OpenUrlInBrowser(static_cast<const char*>(url)); }
// Destroying the window fires its "destroy" signal, which ends the loop, so this button and the
// title bar's close button take the same path.
void OnQuitClicked(GtkButton*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

GtkWidget* PlaceButton(GtkFixed* fixed, const char* label, int x, int y, int width) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, width, 36);
  gtk_fixed_put(fixed, button, x, y);
  return button;
}

// The controller window; false when there is no display to show it on.
bool RunGtkControllerWindow(const std::string& title, const std::string& url) {
  // Unlike gtk_init, this reports a missing display instead of ending the process, which lets the
  // caller fall back to the plain wait.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), (title + " \xE2\x80\x94 Engine Running").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 190);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 180, 180);
  const std::string icon = FindAppIcon(AppDir());
  // The null error argument means an unreadable icon is ignored and the window opens without it.
  if (!icon.empty()) gtk_window_set_icon_from_file(GTK_WINDOW(window), icon.c_str(), nullptr);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  const std::string text = title + " local database engine is active at " + url +
                           "\nKeep this window open while working, or place libquorvi_webview.so "
                           "beside the program for native single-window mode.";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_size_request(label, 430, 68);
  gtk_fixed_put(GTK_FIXED(fixed), label, 18, 16);

  GtkWidget* open = PlaceButton(GTK_FIXED(fixed), "Open Application Window", 18, 98, 210);
  GtkWidget* quit = PlaceButton(GTK_FIXED(fixed), "Save & Quit", 244, 98, 200);
  // A widget must be allowed to be the default before gtk_widget_grab_default can make it so; the
  // Enter key then opens the application.
  gtk_widget_set_can_default(open, TRUE);
  // The handler gets the bare pointer into url, which stays valid because the caller's string
  // outlives gtk_main. The cast only satisfies the gpointer type; the handler does not write
  // through it.
  g_signal_connect(open, "clicked", G_CALLBACK(OnOpenClicked), const_cast<char*>(url.c_str()));
  g_signal_connect(quit, "clicked", G_CALLBACK(OnQuitClicked), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show_all(window);
  gtk_widget_grab_default(open);
  gtk_main();
  return true;
}
#endif

}  // namespace

std::string FindAppIcon(const std::string& folder) {
  if (FileExists(folder + "ui/app-icon.ico")) return folder + "ui/app-icon.ico";
  // The folder itself is searched before its "ui/", and the fixed name tested above wins over
  // both.
  std::string icon = FirstIcon(folder);
  return icon.empty() ? FirstIcon(folder + "ui/") : icon;
}

bool TryRunWebViewWindow(const std::string& title, const std::string& url, int width, int height) {
  const std::string app_dir = AppDir();
  const std::string library = app_dir + "libquorvi_webview.so";
  if (!FileExists(library)) return false;
  const std::string icon = FindAppIcon(app_dir);
  // RTLD_NOW resolves all the library's functions at load, so a missing dependency fails here and
  // leads to the browser, not to a crash with the window open.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  auto run = reinterpret_cast<RunWebView>(dlsym(handle, "quorvi_run_webview2"));
  // A missing export leaves run null and counts as not shown, as does any result other than 1. The
  // call blocks while the window is open, so the strings behind the pointers live long enough.
  const bool shown = run && run(title.c_str(), url.c_str(), width, height, app_dir.c_str(),
                                icon.c_str()) == 1;
  dlclose(handle);
  return shown;
}

void RunControllerWindow(const std::string& title, const std::string& url) {
  // Comes before the display check, so the browser is tried even when no controller window can be
  // shown.
  OpenUrlInBrowser(url);
#ifdef ZC_HAVE_GTK
  if (RunGtkControllerWindow(title, url)) return;
#endif
  // No display: the process serves until it is asked to quit.
  MutexLock lock(quit_mutex);
  while (!quit_requested) quit_requested_changed.Wait(quit_mutex);
}

void QuitControllerWindow() {
  {
    // The flag changes under the same mutex the waiter holds while testing it, so the wake-up
    // cannot fall between its test and its wait.
    MutexLock lock(quit_mutex);
    quit_requested = true;
    quit_requested_changed.NotifyAll();
  }
#ifdef ZC_HAVE_GTK
  // Runs on the GTK loop's own thread once the loop is running; without a loop it never runs.
  g_idle_add([](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
#endif
}

}  // namespace zc
