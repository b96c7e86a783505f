/*
 * Runs one server process at a time in a private folder and reports how it went. The constructor
 * fills the folder, Start spawns the child and learns its port from the first line on its stdout,
 * and Stop or WaitForExit reaps it. They share pid_, which is above zero only while a child is
 * still to be reaped. Start may be called again after that, on the same folder.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zc::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBannerPrefix = "[QuorviCode] Local engine listening at ";
constexpr int kBannerTimeoutMs = 15000;

std::vector<std::string> ChildEnvironment(const ServerOptions& options) {
  std::vector<std::string> env;
  std::vector<std::string> removed = options.unset_env;
  removed.push_back("QUORVI_HEADLESS");
  for (const auto& [key, value] : options.env) removed.push_back(key);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (std::find(removed.begin(), removed.end(), key) == removed.end()) env.push_back(entry);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

// Reads one line from fd within the time limit; empty when none arrived.
std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The floor of 1 matters: the remainder can round to 0 or turn negative after the loop test,
    // and a negative timeout makes poll wait without limit.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    char c;
    // End of file means the child closed its stdout, usually by exiting; a line cut off there is
    // discarded.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return std::string();
}

}  // namespace

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  if (options_.executable.empty()) fs::copy_file(ZARVO_COOP_EXE, dir() + "zarvo-coop");
  if (options_.with_ui) fs::copy(ZARVO_UI_DIR, dir() + "ui", fs::copy_options::recursive);
  for (const std::string& file : options_.files)
    fs::copy_file(file, dir() + fs::path(file).filename().string());
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

bool ServerProcess::Start() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it a stdout without
  // that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string err_path = dir() + "stderr.txt";
  // Appending keeps the messages of earlier runs when the server is restarted on this folder.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);

  const std::string exe = options_.executable.empty() ? dir() + "zarvo-coop" : options_.executable;
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, since growing it could move the strings.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(options_);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    return false;
  }
  banner_ = ReadLine(out[0], kBannerTimeoutMs);
  ::close(out[0]);
  const size_t at = banner_.find(kBannerPrefix);
  // On this failure pid_ stays set, so Stop or the destructor still reaps the child.
  if (at == std::string::npos) return false;
  const std::string url = banner_.substr(at + std::strlen(kBannerPrefix));
  const size_t colon = url.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
  return port_ > 0;
}

// The wait has no limit, so the signal must be one that ends the process. Death by SIGKILL (9)
// returns 137.
int ServerProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> ServerProcess::WaitForExit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After a timeout the child keeps running and pid_ is kept; with no child, this is reached at
  // once.
  return std::nullopt;
}

std::string ServerProcess::StandardError() const {
  std::ifstream in(dir() + "stderr.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

httplib::Client ServerProcess::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  return client;
}

}  // namespace zc::testing
