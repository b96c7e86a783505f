#include "support/standin_process.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zc::testing {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

// The "http=N" and "https=N" lines of the ports file; false until the file is complete.
bool ReadPorts(const std::string& path, int* http, int* https) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A line with "https=" does not match here, because its fifth character is "s" and not "=".
    // The order of the two lines therefore does not matter.
    if (line.rfind("http=", 0) == 0) *http = std::stoi(line.substr(5));
    if (line.rfind("https=", 0) == 0) *https = std::stoi(line.substr(6));
  }
  // The caller's values start at 0, so a file that is missing or lacks one of the lines gives
  // false, and the caller reads it again.
  return *http > 0 && *https > 0;
}

// Waits up to timeout_ms for the child to end; its exit status, or -1.
int WaitForExit(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // This is the raw wait status, which Stop decodes. It is not negative for an ended child,
    // which leaves -1 free to mean a timeout.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

}  // namespace

StandinProcess::StandinProcess(const std::string& executable,
                               const std::vector<std::string>& tls_names)
    : ca_file_(dir() + "standin-ca.pem") {
  const std::string ports_file = dir() + "ports.txt";
  const std::string log_file = dir() + "standin.log";
  // Port 0 lets the system choose a free port, so the real numbers have to come back through the
  // ports file.
  std::vector<std::string> args = {executable, "--port",    "0",
                                   "--tls-port",       "0",         "--ca-out",
                                   ca_file_,           "--ports-out", ports_file};
  for (const std::string& name : tls_names) {
    args.push_back("--tls-name");
    args.push_back(name);
  }
  std::vector<char*> argv;
  // The pointers lead into args, which must not grow or go away before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added: standard output must be on the log file before
  // standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawn does not search PATH, so the executable has to be given as a path.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + executable);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (!ReadPorts(ports_file, &http_port_, &https_port_)) {
    int status = 0;
    // Checking for an exit on each round makes a child that fails at startup raise the error
    // within milliseconds instead of after the full 10 seconds. WNOHANG keeps the check from
    // blocking.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
        std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw std::runtime_error(executable + " did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StandinProcess::~StandinProcess() { Stop(); }

// Asks with SIGTERM first and uses SIGKILL only after the time limit, reaping the child either
// way. Resetting pid_ makes a second call, such as the destructor's after an explicit Stop, return
// -1 without signalling a process number that may have been reused.
int StandinProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = WaitForExit(pid_, kStopTimeoutMs);
  if (status < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  // Only a normal exit yields its code. A child ended by a signal gives -1, just as one that had
  // to be killed.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string StandinProcess::HttpBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

std::string StandinProcess::HttpsBaseUrl() const {
  return "https://localhost:" + std::to_string(https_port_);
}

nlohmann::json StandinProcess::Requests() const { return GetJson("/_standin/requests").at("requests"); }

nlohmann::json StandinProcess::GetJson(const std::string& path) const {
  httplib::Client client("127.0.0.1", http_port_);
  const httplib::Result res = client.Get(path);
  // The result tests false when no reply came at all, so the status may be read only after that
  // check.
  if (!res || res->status != 200) throw std::runtime_error("stand-in did not answer " + path);
  return nlohmann::json::parse(res->body);
}

void StandinProcess::Reset() const { Post("/_standin/reset", "{}"); }

void StandinProcess::SetMode(const nlohmann::json& mode) const {
  Post("/_standin/mode", mode.dump());
}

void StandinProcess::Post(const std::string& path, const std::string& body) const {
  httplib::Client client("127.0.0.1", http_port_);
  const httplib::Result res = client.Post(path, body, "application/json");
  if (!res || res->status != 200) throw std::runtime_error("stand-in refused " + path);
}

std::string PaymentsStandinProcess::ConnectTo() const {
  std::string list;
  for (const char* host : kHosts) {
    if (!list.empty()) list += ',';
    list += std::string(host) + ":443:127.0.0.1:" + std::to_string(https_port());
  }
  return list;
}

void PaymentsStandinProcess::Settle(const std::string& reference, const std::string& status,
                                    const std::string& gateway_response) const {
  Post("/_standin/settle",
       nlohmann::json{{"reference", reference}, {"status", status}, {"gateway_response", gateway_response}}.dump());
}

void PaymentsStandinProcess::Approve(const std::string& order_id) const {
  Post("/_standin/approve", nlohmann::json{{"orderId", order_id}}.dump());
}

nlohmann::json PaymentsStandinProcess::Orders() const { return GetJson("/_standin/orders").at("orders"); }

}  // namespace zc::testing
