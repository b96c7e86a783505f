#include "platform/background_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace zc {

namespace {

constexpr int kNiceness = 19;
// ioprio_set(2): the best-effort class at its lowest level, so the work still progresses under
// a steady stream of the ledger's own writes.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestLevel = 7;

void LowerThisThreadsPriority() {
  const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
  // Failures leave the normal priority: slower for the clerks, never wrong.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kNiceness);
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, thread,
            (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

}  // namespace

void RunAtBackgroundPriority(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker([&] {
    LowerThisThreadsPriority();
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zc
