/*
 * Turns the argument list into a TCommandLine in one left-to-right pass and builds the texts that
 * main prints for help and version. A helper recognises both spellings of a switch with a value
 * and moves the loop's index when the value is a separate argument. Nothing here prints, exits or
 * rejects input: an empty value is passed on for the caller to refuse. No state is kept between
 * calls.
 */
#include "host/command_line.h"

#include "build_commit.h"
#include "host/host.h"
#include "suite/core/outbound_http.h"

namespace zc {

namespace {

// The value of a switch given as "--name VALUE" or "--name=VALUE" at args[i]; advances i past it.
std::optional<std::string> SwitchValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& name) {
  // Stepping i onto the value keeps the caller's loop from reading it as a switch. When the switch
  // comes last, i reaches args.size(), the result is "" and the loop ends.
  if (args[i] == name) return ++i < args.size() ? args[i] : "";
  // Matches only at position 0. For "--data-dir=/srv/coop" the name has 10 characters, so
  // substr(11) gives "/srv/coop"; i stays put, as no second argument was used.
  if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  // Differs from "": the caller goes on to try its next switch, with i unchanged.
  return std::nullopt;
}

}  // namespace

// A repeated switch keeps its last value, and unknown arguments are passed over silently.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") line.help = true;
    else if (args[i] == "--version") line.version = true;
    else if (auto dir = SwitchValue(args, i, "--data-dir")) line.data_dir = dir;
    else if (auto url = SwitchValue(args, i, "--head-office")) line.head_office = url;
  }
  return line;
}

std::string HelpText(const std::string& app_dir, const std::string& ui_dir) {
  // The fixed default, not RequestedPort(), which would also edit the environment.
  const std::string port = std::to_string(kRequestedPort);
  // app_dir must end in "/", since "data" is appended directly: "/opt/coop/" gives
  // "/opt/coop/data".
  return "Usage: zarvo-coop [--headless] [--data-dir DIR]\n"
         "       zarvo-coop --head-office POSTGRES_URL [--headless]\n"
         "       zarvo-coop --help | --version\n"
         "\n"
         "ZarvoCoop keeps the books of a produce co-operative: farmers, weigh-ins, advances,\n"
         "payouts, paybill statements, routes and bonuses. It serves its HTTP/JSON API and the\n"
         "clerks' page on every IPv4 interface, port " + port + " (or the first free one of the\n"
         "next fifteen), and shows the page in a window unless told to serve only.\n"
         "\n"
         "Options:\n"
         "  --headless, --headless-server, --server-only\n"
         "                      serve only, with no window; SIGTERM or SIGINT stops it cleanly\n"
         "  --data-dir DIR      keep the ledger and everything else the program writes under DIR\n"
         "                      (DIR/data/zarvo_coop.sqlite3 and the suite's stores, DIR/backups,\n"
         "                      DIR/exports, DIR/imports, DIR/updates) instead of beside the\n"
         "                      executable; DIR is created when missing\n"
         "  --head-office URL   serve the head office's read-only view of every centre from its\n"
         "                      PostgreSQL at URL (postgresql://user@host/db; the password in\n"
         "                      ~/.pgpass or PGPASSWORD, never in URL)\n"
         "  --help              print this and exit\n"
         "  --version           print the version and the build's commit and exit\n"
         "\n"
         "Environment:\n"
         "  QUORVI_HEADLESS=1       as --headless\n"
         "  QUORVI_HEAD_OFFICE_KEY  with --head-office: the access key (12 characters or more)\n"
         "                          other computers sign in with; without it only this computer\n"
         "  XDG_CONFIG_HOME         the key that seals saved passwords and credentials is\n"
         "                          $XDG_CONFIG_HOME/zarvo-coop/secrets.key (else under ~/.config)\n"
         "  QUORVI_API_BASE, QUORVI_MSPACE_URL, QUORVI_TEST_CONNECT_TO, QUORVI_TEST_CA_FILE,\n"
         "  QUORVI_TEST_SERIAL_PORTS, QUORVI_TEST_TICK_MS\n"
         "                          test hooks (see the README); a co-op never needs them\n"
         "\n"
         "Data folder without --data-dir: " + app_dir + "data\n"
         "Pages: " + ui_dir + "\n";
}

std::string VersionText() {
  // No newline at the end, because main prints this with puts, which adds one; HelpText goes
  // through fputs and carries its own.
  return std::string("zarvo-coop ") + kSuiteVersion + " (commit " + kBuildCommit + ")";
}

}  // namespace zc
