/*
 * Creates a throwaway PostgreSQL cluster, runs its server as a child process and lets tests crash,
 * stop and restart it. Construction finds the binaries, hands the folder to the server's user,
 * runs initdb and then starts the server, which counts as ready once a connection succeeds. The
 * field pid_ holds the state between calls: positive while a server is held, -1 otherwise. Kill
 * and Stop leave the data folder in place, so Start can bring the same cluster back.
 */
#include "support/private_postgres.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/postgres.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zc::testing {

namespace {

std::string PostgresBinDir() {
  const CapturedRun run = RunCaptured({"pg_config", "--bindir"}, 10000);
  // pg_config can be installed without the server programs, so its folder is taken only if initdb
  // is there; otherwise the fixed folders are tried in order.
  if (run.ok && std::filesystem::exists(run.output + "/initdb")) return run.output;
  for (const char* dir : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin"}) {
    if (std::filesystem::exists(std::string(dir) + "/initdb")) return dir;
  }
  throw std::runtime_error("PostgreSQL's initdb is not installed (scripts/bootstrap.sh)");
}

// The user the server runs as: nobody when we are root, ourselves otherwise.
const passwd* ServerUser() { return geteuid() == 0 ? getpwnam("nobody") : nullptr; }

// Without root there is no change of user, and the folder already belongs to the right one.
void GiveToServerUser(const std::string& path) {
  const passwd* user = ServerUser();
  if (!user) return;
  if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("Cannot give " + path + " to nobody");
  }
}

}  // namespace

int PrivatePostgres::FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, which asks the kernel to choose a free one; getsockname
  // then reads the choice back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("No free port for PostgreSQL");
  }
  close(fd);
  return ntohs(address.sin_port);
}

PrivatePostgres::PrivatePostgres(std::vector<std::string> settings)
    : bindir_(PostgresBinDir()), data_(dir_.path() + "data"), settings_(std::move(settings)) {
  // This must come before initdb, which runs as the server's user and creates the data folder
  // inside this one.
  GiveToServerUser(dir_.path());
  // A fixed encoding and the C locale keep sorting the same on every machine; --no-sync skips
  // flushing files that need not survive a crash of the machine.
  RunAsServerUser({bindir_ + "/initdb", "-D", data_, "-U", "zarvo", "--auth=trust", "-E",
                   "UTF8", "--locale=C", "--no-sync"});
  // The free port may be taken by another program before the server binds it: a server that
  // does not start is tried again on another port, three times in all.
  for (int attempt = 1;; ++attempt) {
    port_ = FreePort();
    try {
      // A failed Start kills the server it spawned before throwing. That matters on the last
      // attempt, because the destructor does not run when a constructor throws.
      Start();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

PrivatePostgres::~PrivatePostgres() {
  if (Running()) Kill();
}

std::string PrivatePostgres::Url(const std::string& database) const {
  return "postgresql://zarvo@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

pid_t PrivatePostgres::SpawnAsServerUser(const std::vector<std::string>& argv,
                                         const std::string& log) const {
  const passwd* user = ServerUser();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leads a process group of its own, so Kill can signal the server with its children
    // and not the test program.
    setpgid(0, 0);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    // The signal mask survives fork and exec; a signal the test had blocked would stay blocked in
    // the server, and Stop relies on SIGINT getting through.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The group changes first, since after setuid the process no longer has the right to change
    // it.
    if (user && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test program.
    _exit(127);
  }
  return pid;
}

void PrivatePostgres::RunAsServerUser(const std::vector<std::string>& argv) const {
  const std::string log = dir_.path() + "setup.log";
  const pid_t pid = SpawnAsServerUser(argv, log);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure too, not just a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed; see " + log);
  }
}

void PrivatePostgres::Start() {
  // The Unix socket goes in the test's folder, which the server's user can write to and no other
  // server shares.
  std::vector<std::string> argv = {bindir_ + "/postgres", "-D", data_, "-p", std::to_string(port_),
                                   "-k", dir_.path(), "-c", "listen_addresses=127.0.0.1",
                                   "-c", "max_connections=200"};
  // The caller's settings come last, so one that repeats an option above takes precedence.
  for (const std::string& setting : settings_) argv.insert(argv.end(), {"-c", setting});
  pid_ = SpawnAsServerUser(argv, dir_.path() + "server.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      PgConnection connection(Url(), "", std::chrono::seconds(2));
      return;
    } catch (const PgError&) {
      // WNOHANG gives 0 while the server is still starting and its pid once it has exited. The
      // exit is then already collected, so pid_ is cleared and the Kill below does nothing; after
      // a timeout, Kill ends the server.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Kill();
  // The folder goes with the test: the reason is carried in the message.
  throw std::runtime_error("PostgreSQL did not start:\n" + ReadWholeFile(dir_.path() + "server.log"));
}

void PrivatePostgres::Kill() {
  // The guard matters: with pid_ at -1, the negated pid below would be 1, the init process.
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The server's own children are in its process group; wait until none is left, so that a
  // restart finds its shared memory free.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 delivers nothing and only tests whether the group still has a member. The waitpid
  // above collects just the main server process, and this wait gives up after 10 seconds.
  while (kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

void PrivatePostgres::Stop() {
  if (pid_ <= 0) return;
  // SIGINT goes to the main process alone, which disconnects its clients and shuts its children
  // down itself. The wait has no time limit.
  kill(pid_, SIGINT);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void PrivatePostgres::CreateDatabase(const std::string& name) const {
  PgConnection connection(Url());
  // CREATE DATABASE takes no parameters; the name is quoted as an identifier.
  std::string quoted = "\"";
  // A quote inside the name is doubled, so a"b becomes "a""b" once the closing quote is added.
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  connection.Execute("CREATE DATABASE " + quoted + "\"");
}

PrivatePostgres& SharedPostgres() {
  // Built once, on the first call; if construction throws, the next call tries again.
  static PrivatePostgres server;
  return server;
}

std::string NewSharedDatabase() {
  // Names run test_1, test_2 and so on. The counter has no lock, so calls must not overlap.
  static int databases = 0;
  const std::string name = "test_" + std::to_string(++databases);
  SharedPostgres().CreateDatabase(name);
  return SharedPostgres().Url(name);
}

}  // namespace zc::testing
