/*
 * Turns the text of lpstat into a list of queues and hands jobs to lp through a temporary file.
 * ListPrinters runs lpstat and passes its output to ParseLpstat, which gathers what several lines
 * say about one queue into a single record. PrintText and PrintRaw both build their arguments on
 * LpFor and end in PrintFile, so they differ just in the options given to lp. Nothing is shared
 * between calls.
 */
#include "suite/devices/printers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "platform/files.h"
#include "platform/text.h"

namespace zc {

namespace {

// The first word of text, and what follows the blank after it.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  const size_t blank = text.find(' ');
  // A lone word comes back with an empty rest, so the callers' StartsWith tests on the state
  // simply fail.
  if (blank == std::string_view::npos) return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

// The URI without "user:password@" before its host.
std::string WithoutUserInfo(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const size_t host = scheme + 3;
  const size_t at = uri.find('@', host);
  const size_t path = uri.find('/', host);
  if (at == std::string_view::npos || (path != std::string_view::npos && at > path)) return std::string(uri);
  return std::string(uri.substr(0, host)) + std::string(uri.substr(at + 1));
}

// Writes bytes to a new 0600 file "print_XXXXXX.txt" in folder, runs lp with args and the file,
// and removes the file.
CapturedRun PrintFile(const std::string& folder, std::vector<std::string> argv, std::string_view bytes) {
  std::string path = folder + "print_XXXXXX.txt";
  // The 4 is the length of ".txt". mkstemps writes the chosen name into path itself, which the
  // later steps use. The folder must end in "/", since the name is appended directly.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return {false, "The print file could not be created."};
  const bool written = WriteAll(fd, bytes);
  ::close(fd);
  CapturedRun run{false, "The print file could not be written."};
  if (written) {
    // The file goes last, after the options the caller has put into argv.
    argv.push_back(path);
    run = RunCaptured(argv, kPrinterProgramLimitMs);
  }
  ::unlink(path.c_str());
  return run;
}

// An empty name leaves out "-d", which makes lp use the default destination.
std::vector<std::string> LpFor(const std::string& printer) {
  std::vector<std::string> argv{"lp"};
  if (!printer.empty()) argv.insert(argv.end(), {"-d", printer});
  return argv;
}

}  // namespace

bool IsAcceptablePrinterName(std::string_view name) {
  // The cast keeps UTF-8 bytes of 0x80 and above from counting as negative, and so as control
  // characters, where char is signed.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return name.empty() || (name[0] != '-' && name[0] != '/' && name[0] != '#');
}

std::vector<PrinterQueue> ParseLpstat(std::string_view output) {
  std::vector<PrinterQueue> queues;
  // Maps a name to its position in queues, not to an address, because push_back may move the
  // elements.
  std::map<std::string, size_t, std::less<>> index;
  auto queue = [&](std::string_view name) -> PrinterQueue& {
    auto [it, added] = index.try_emplace(std::string(name), queues.size());
    if (added) queues.push_back(PrinterQueue{std::string(name), "", false, false});
    return queues[it->second];
  };
  std::string default_name;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '\t' || line[0] == ' ') continue;  // a queue's message
    if (StartsWith(line, "printer ")) {
      // "printer Office disabled since ..." gives "Office" and a state that begins with
      // "disabled". Any other state still lists the queue.
      const auto [name, state] = FirstWord(line.substr(8));
      if (StartsWith(state, "disabled")) queue(name).offline = true;
      else queue(name);
    } else if (StartsWith(line, "system default destination: ")) {
      default_name = Trim(line.substr(28));
    } else if (StartsWith(line, "device for ")) {
      const std::string_view rest = line.substr(11);
      const size_t colon = rest.find(": ");
      if (colon != std::string_view::npos) queue(rest.substr(0, colon)).port = WithoutUserInfo(Trim(rest.substr(colon + 2)));
    } else if (const auto [name, state] = FirstWord(line); StartsWith(state, "not accepting requests")) {
      queue(name).offline = true;
    }
  }
  // Runs after all lines are read, because the default and the devices may be reported after the
  // queue itself.
  for (PrinterQueue& q : queues) {
    q.is_default = q.name == default_name;
    if (q.port.empty()) q.port = "USB/Spooler";
  }
  return queues;
}

std::vector<PrinterQueue> ListPrinters() {
  // LC_ALL=C keeps lpstat's messages in English, which ParseLpstat matches word for word.
  const CapturedRun run = RunCaptured({"env", "LC_ALL=C", "lpstat", "-p", "-a", "-d", "-v"}, kPrinterProgramLimitMs);
  if (!run.ok) return {};
  return ParseLpstat(run.output);
}

CapturedRun PrintText(const std::string& folder, const std::string& printer, const std::string& title,
                      std::string_view text) {
  std::vector<std::string> argv = LpFor(printer);
  argv.insert(argv.end(), {"-t", title});
  return PrintFile(folder, std::move(argv), text);
}

CapturedRun PrintRaw(const std::string& folder, const std::string& printer, std::string_view bytes) {
  std::vector<std::string> argv = LpFor(printer);
  // Asks CUPS to pass the bytes on without its filters, as printer control codes need.
  argv.insert(argv.end(), {"-o", "raw"});
  return PrintFile(folder, std::move(argv), bytes);
}

}  // namespace zc
