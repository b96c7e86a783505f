#include "support/fake_programs.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zc::testing {

namespace fs = std::filesystem;

// Each call appends one record: the argument count, then each argument on a line of its own.
// A record is written to a temporary file and appended whole, so concurrent calls never mix.
// Each regular file an argument names is copied too, with its mode and size, as it was then.
FakePrograms::FakePrograms(const std::vector<std::string>& names) {
  fs::create_directories(dir_.path() + "bin");
  for (const std::string& name : names) WriteScript(name, "", 0);
}

void FakePrograms::Reply(const std::string& name, const std::string& output, int exit_code) {
  std::ofstream(dir_.path() + name + ".reply", std::ios::binary) << output;
  WriteScript(name, dir_.path() + name + ".reply", exit_code);
}

void FakePrograms::WriteScript(const std::string& name, const std::string& reply_file, int exit_code) {
  const std::string script = dir_.path() + "bin/" + name;
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "PATH=/usr/bin:/bin\n"
      << "tmp=$(mktemp)\n"
      << "printf '%s\\n' \"$#\" \"$@\" > \"$tmp\"\n"
      << "cat \"$tmp\" >> '" << dir_.path() << name << ".calls'\n"
      << "rm -f \"$tmp\"\n"
      << "for a in \"$@\"; do if [ -f \"$a\" ]; then { stat -c '%a %s' \"$a\"; cat \"$a\"; } >> '"
      << dir_.path() << name << ".files'; fi; done\n";
  if (!reply_file.empty()) out << "cat '" << reply_file << "'\n";
  out << "exit " << exit_code << "\n";
  out.close();
  fs::permissions(script, fs::perms::owner_all);
}

std::string FakePrograms::Path() const {
  const char* path = std::getenv("PATH");
  return dir_.path() + "bin:" + (path ? path : "/usr/bin:/bin");
}

std::vector<std::vector<std::string>> FakePrograms::Calls(const std::string& name) const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(dir_.path() + name + ".calls");
  for (std::string count; std::getline(in, count);) {
    std::vector<std::string> args(std::stoul(count));
    for (std::string& arg : args) std::getline(in, arg);
    calls.push_back(std::move(args));
  }
  return calls;
}

std::vector<FakePrograms::FileArgument> FakePrograms::FileArguments(const std::string& name) const {
  std::vector<FileArgument> files;
  std::ifstream in(dir_.path() + name + ".files", std::ios::binary);
  for (std::string mode; in >> mode;) {
    size_t size = 0;
    in >> size;
    in.get();  // the line feed after the size
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    files.push_back({mode, bytes});
  }
  return files;
}

std::vector<std::vector<std::string>> FakePrograms::WaitForCalls(const std::string& name,
                                                                 size_t count,
                                                                 int timeout_ms) const {
  for (int waited = 0;; waited += 20) {
    std::vector<std::vector<std::string>> calls = Calls(name);
    if (calls.size() >= count || waited >= timeout_ms) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zc::testing
