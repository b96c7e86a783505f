// The program's command line: the switches it knows, the answers to --help and --version, and
// the folder its files go to. Used by the main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zc {

struct TCommandLine {
  bool help = false;
  bool version = false;
  // "--data-dir DIR" or "--data-dir=DIR"; "" when the switch came without a folder.
  std::optional<std::string> data_dir;
  // "--head-office URL" or "--head-office=URL"; "" when the switch came without an address.
  std::optional<std::string> head_office;
};

// Reads the switches above; the others (the headless ones among them) are left to their readers.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The switches, the environment variables, the default data folder (app_dir), the pages' folder
// and the port.
std::string HelpText(const std::string& app_dir, const std::string& ui_dir);
// "zarvo-coop 1.2.0 (commit <the build's commit>)"
std::string VersionText();

}  // namespace zc
