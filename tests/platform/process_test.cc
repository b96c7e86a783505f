// Child processes: captured output and exit status, the time limit over a whole process group,
// the output cap, and what a child inherits (no descriptor of ours, no blocked signals).
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using Clock = std::chrono::steady_clock;

// Alive and not a zombie waiting to be reaped by whoever adopted it.
bool IsRunning(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.substr(paren + 2, 1) != "Z";
}

TEST(RunCaptured, ReportsExitStatusAndMergedTrimmedOutput) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::string output;
  } cases[] = {
      {{"sh", "-c", "echo '  hello  '; echo oops >&2"}, true, "hello  \noops"},
      {{"sh", "-c", "echo partial; exit 3"}, false, "partial"},
      {{"printf", "%s|", "a b", "$(id)", ";ls"}, true, "a b|$(id)|;ls|"},  // never a shell
      {{"no-such-program-zc"}, false, ""},
  };
  for (const Case& c : cases) {
    const CapturedRun run = RunCaptured(c.argv, 5000);
    EXPECT_EQ(run.ok, c.ok) << c.argv[0];
    EXPECT_EQ(run.output, c.output) << c.argv[0];
  }
}

TEST(RunCaptured, TheTimeLimitEndsTheWholeProcessGroup) {
  testing::TempDir dir;
  const std::string pid_file = dir.path() + "grandchild";
  const auto start = Clock::now();
  // The grandchild keeps the output pipe open; it must not keep us waiting, nor outlive us.
  const CapturedRun run =
      RunCaptured({"sh", "-c", "echo started; sleep 30 & echo $! > " + pid_file + "; wait"}, 300);
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.output, "started");
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  const pid_t grandchild = std::stoi(ReadWholeFile(pid_file));
  for (int i = 0; i < 50 && IsRunning(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(IsRunning(grandchild));
}

TEST(RunCaptured, OutputBeyondTheCapIsDropped) {
  const CapturedRun run = RunCaptured({"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"}, 5000, 1000);
  EXPECT_TRUE(run.ok);  // the child is drained to its end, not blocked on a full pipe
  EXPECT_EQ(run.output, std::string(1000, 'x'));
}

TEST(ChildProcesses, InheritNoDescriptorAndNoBlockedSignal) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);  // without close-on-exec on purpose
  ASSERT_GE(socket_fd, 3);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  // Each program looks at itself: a shell's own mask changes while it forks.
  EXPECT_EQ(RunCaptured({"grep", "SigBlk", "/proc/self/status"}, 5000).output, "SigBlk:\t0000000000000000");
  const CapturedRun fds = RunCaptured({"ls", "-l", "/proc/self/fd"}, 5000);
  EXPECT_NE(fds.output.find("/proc/"), std::string::npos);  // the folder ls reads
  EXPECT_EQ(fds.output.find("socket:"), std::string::npos) << fds.output;

  testing::TempDir dir;
  const std::string record = dir.path() + "detached";
  ASSERT_TRUE(SpawnDetached({"sh", "-c", "{ grep SigBlk /proc/self/status; ls -l /proc/self/fd; } > " +
                                             record + ".tmp; mv " + record + ".tmp " + record}));
  for (int i = 0; i < 100 && !FileExists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string detached = ReadWholeFile(record);
  EXPECT_TRUE(detached.starts_with("SigBlk:\t0000000000000000\n")) << detached;
  EXPECT_EQ(detached.find("socket:"), std::string::npos) << detached;
  EXPECT_FALSE(SpawnDetached({"no-such-program-zc"}));

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(socket_fd);
}

}  // namespace
}  // namespace zc
