// A fresh folder under /tmp for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace zc::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending in "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zc::testing
