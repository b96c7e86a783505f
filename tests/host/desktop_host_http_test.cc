// The desktop host of the real executable: the window-host library's call, the browser and
// console fallback, and the GTK controller window under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/fake_programs.h"
#include "support/server_process.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using testing::ServerOptions;
using testing::ServerProcess;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command (no shell) and returns its standard output.
std::string Capture(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

bool OnPath(const std::string& program) {
  std::stringstream path(std::getenv("PATH"));
  for (std::string folder; std::getline(path, folder, ':');)
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

class DesktopHostTest : public ::testing::Test {
 protected:
  // A fake xdg-open first on PATH records the URLs it is asked to open.
  ServerOptions Options() {
    ServerOptions options;
    options.args = {};
    options.env = {{"PATH", fakes_.Path()}};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    return options;
  }

  // The URLs opened so far, one call each.
  std::vector<std::vector<std::string>> Opened(size_t at_least = 0) {
    return fakes_.WaitForCalls("xdg-open", at_least, 10000);
  }
  std::vector<std::vector<std::string>> Url(int port) { return {{"http://127.0.0.1:" + std::to_string(port) + "/"}}; }

  testing::TempDir tools_;
  testing::FakePrograms fakes_{{"xdg-open"}};
};

TEST_F(DesktopHostTest, WithoutLibraryOrDisplayTheBrowserOpensAndSignalsEndCleanly) {
  ServerProcess server(Options());
  ASSERT_TRUE(server.Start()) << server.StandardError();
  EXPECT_EQ(Opened(1), Url(server.port()));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(server.dir() + "data/zarvo_coop.sqlite3-wal", ec) * !ec, 0u);
}

TEST_F(DesktopHostTest, TheWindowHostLibraryGetsItsSixArgumentsAndEndsHosting) {
  ServerOptions options = Options();
  options.files = {ZARVO_FAKE_WEBVIEW};
  const std::string log = tools_.path() + "webview.txt";
  options.env.push_back({"ZARVO_FAKE_WEBVIEW_LOG", log});
  options.env.push_back({"ZARVO_FAKE_WEBVIEW_RESULT", "1"});
  ServerProcess server(options);
  fs::create_directories(server.dir() + "ui");
  std::ofstream(server.dir() + "ui/app-icon.ico") << "ico";
  ASSERT_TRUE(server.Start()) << server.StandardError();
  EXPECT_EQ(server.WaitForExit(10000), 0);  // the window was closed: the program ends
  EXPECT_EQ(ReadFile(log),
            "ZarvoCoop \xE2\x80\x94 Dairy, Coffee, Tea & Produce Co-op Weigh-In & Farmer Payouts\n"
            "http://127.0.0.1:" + std::to_string(server.port()) + "/\n1360\n850\n" + server.dir() +
                "\n" + server.dir() + "ui/app-icon.ico\n");
  EXPECT_TRUE(fakes_.Calls("xdg-open").empty());  // no browser fallback
}

TEST_F(DesktopHostTest, AFailingWindowHostLibraryFallsBackToTheBrowser) {
  ServerOptions options = Options();
  options.files = {ZARVO_FAKE_WEBVIEW};
  options.env.push_back({"ZARVO_FAKE_WEBVIEW_RESULT", "2"});
  ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.StandardError();
  EXPECT_EQ(Opened(1), Url(server.port()));
  EXPECT_EQ(server.Stop(SIGINT), 0);
}

TEST_F(DesktopHostTest, ControllerWindowUnderXvfb) {
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  std::string display = ":";
  display += std::to_string(90 + getpid() % 100);
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ended on every way out of the test: a display server left running keeps the test's output
  // open, and the test runner would wait for it for ever.
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> stop_xvfb(&xvfb, [](const pid_t* pid) {
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ServerOptions options = Options();
  options.env.push_back({"DISPLAY", display});
  ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.StandardError();
  setenv("DISPLAY", display.c_str(), 1);
  const std::string window =
      Capture({"xdotool", "search", "--sync", "--name", "Engine Running"});
  ASSERT_FALSE(window.empty());
  const std::string id = window.substr(0, window.find('\n'));
  EXPECT_EQ(Capture({"xdotool", "getwindowname", id}),
            "ZarvoCoop \xE2\x80\x94 Dairy, Coffee, Tea & Produce Co-op Weigh-In & Farmer Payouts "
            "\xE2\x80\x94 Engine Running\n");
  ASSERT_EQ(Opened(1).size(), 1u);
  // "Open Application Window" opens the browser again; "Save & Quit" ends the program.
  Capture({"xdotool", "mousemove", "--window", id, "120", "115", "click", "1"});
  Opened(2);
  Capture({"xdotool", "mousemove", "--window", id, "340", "115", "click", "1"});
  EXPECT_EQ(server.WaitForExit(10000), 0);
  EXPECT_EQ(fakes_.Calls("xdg-open").size(), 2u);

  // SIGTERM closes the window and the program shuts down as after "Save & Quit".
  ServerProcess signalled(options);
  ASSERT_TRUE(signalled.Start()) << signalled.StandardError();
  ASSERT_FALSE(Capture({"xdotool", "search", "--sync", "--name", "Engine Running"}).empty());
  EXPECT_EQ(signalled.Stop(SIGTERM), 0);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(signalled.dir() + "data/zarvo_coop.sqlite3-wal", ec) * !ec, 0u);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace zc
