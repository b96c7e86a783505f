// Long maintenance work (a backup) run at a low CPU and I/O priority, so that on a workstation
// with few cores it gives way to the clerks' requests and takes what they leave. The work runs
// on a thread of its own, since an unprivileged thread cannot raise its priority again once
// lowered. Safe from any thread.
#pragma once

#include <functional>

namespace zc {

// Runs work on a new low-priority thread and waits for it; an exception it raises is raised
// again here.
void RunAtBackgroundPriority(const std::function<void()>& work);

}  // namespace zc
