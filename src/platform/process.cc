#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/text.h"

extern char** environ;

namespace zc {

namespace {

using Clock = std::chrono::steady_clock;

// Spawn settings shared by every child: its own process group, default signals (the server
// blocks SIGTERM and SIGINT in all its threads), stdin from /dev/null, output to output_fd (or
// inherited when -1), and every other descriptor closed.
class ChildSetup {
 public:
  explicit ChildSetup(int output_fd) {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, output_fd, 1);
      posix_spawn_file_actions_adddup2(&actions_, output_fd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~ChildSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  ChildSetup(const ChildSetup&) = delete;
  ChildSetup& operator=(const ChildSetup&) = delete;

  // The child's process id, or -1 when it could not be started.
  pid_t Spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ) != 0) return -1;
    return pid;
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// The program's path: as given when it names a folder, else the first executable of that name
// in PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return "";
}

void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// Whether the child ended (its status in *status), waiting for it when it did.
bool Reaped(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

}  // namespace

CapturedRun RunCaptured(const std::vector<std::string>& argv, int time_limit_ms,
                        size_t max_output) {
  CapturedRun result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = -1;
  {
    ChildSetup setup(fds[1]);
    pid = setup.Spawn(argv);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms);
  std::string output;
  bool timed_out = false;
  char chunk[4096];
  for (;;) {
    int wait_ms = -1;
    if (time_limit_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed: the child (and its children) are done with it
    if (output.size() < max_output)
      output.append(chunk, std::min(static_cast<size_t>(n), max_output - output.size()));
  }
  ::close(fds[0]);
  int status = 0;
  if (timed_out) {
    KillGroup(pid);
    ::waitpid(pid, &status, 0);
  } else {
    // The pipe closed; the child itself may still be ending, or a grandchild kept it open
    // until now. Wait within the limit, then kill.
    while (!Reaped(pid, &status)) {
      if (time_limit_ms > 0 && Clock::now() >= deadline) {
        KillGroup(pid);
        ::waitpid(pid, &status, 0);
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  result.ok = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.output = Trim(output);
  return result;
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? "" : FindProgram(argv[0]);
  if (program.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];  // the exec failure's errno, or end of file once the exec succeeded
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  // The intermediate child starts the program in a new session and ends at once, so the program
  // is adopted by init and never becomes a zombie of ours. Only async-signal-safe calls follow
  // the fork.
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::dup2(report[1], 3);
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
      ::close_range(4, ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), args.data(), environ);
      const int error = errno;
      (void)!::write(3, &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  ::waitpid(middle, &status, 0);
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool OpenUrlInBrowser(const std::string& url) { return SpawnDetached({"xdg-open", url}); }

}  // namespace zc
