// InstanceLock: one running server per data folder. Holds an exclusive lock on a file of the
// folder for as long as the object lives; the system drops it when the process ends, however it
// ends. Owned by main.
#pragma once

#include <string>

namespace zc {

class InstanceLock {
 public:
  // Takes the lock on `path` (created 0600 when missing). Held() says whether it was free.
  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace zc
