#include "host/head_office_host.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "api/head_office_access.h"
#include "api/head_office_server.h"
#include "headoffice/head_office_schema.h"
#include "host/host.h"
#include "platform/postgres.h"

namespace zc {

namespace {

constexpr const char* kTitle = "ZarvoCoop \xE2\x80\x94 Head office";

// The access key, taken out of the environment so that no program started from here inherits it.
std::string TakeAccessKey() {
  const char* value = std::getenv(kHeadOfficeKeyVariable);
  std::string key = value ? value : "";
  ::unsetenv(kHeadOfficeKeyVariable);
  return key;
}

// Creates or moves the schema forward before anything is served; false (said on standard
// error) when PostgreSQL cannot be reached or refuses. Standard output keeps the one banner line
// of the headless mode; the notes go to standard error.
bool PrepareSchema(const std::string& url) {
  try {
    PgConnection connection(url);
    const int version = MigrateHeadOffice(connection);
    std::fprintf(stderr, "ZarvoCoop head office: database at schema version %d.\n", version);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZarvoCoop cannot start the head office: %s\n", RedactedPgUrl(e.what()).c_str());
    return false;
  }
}

}  // namespace

int RunHeadOffice(const std::string& url, const std::string& ui_dir, uint16_t port,
                  const std::vector<std::string>& args) {
  const std::string key = TakeAccessKey();
  if (url.empty()) {
    std::fprintf(stderr,
                 "ZarvoCoop cannot start the head office: give its PostgreSQL address, for "
                 "example --head-office postgresql://zarvo@db.example/head_office\n");
    return 1;
  }
  if (PgUrlHasPassword(url)) {
    std::fprintf(stderr,
                 "ZarvoCoop cannot start the head office: keep the password out of the command "
                 "line, where other users can read it; put it in ~/.pgpass (mode 0600) or in "
                 "PGPASSWORD.\n");
    return 1;
  }
  if (!PrepareSchema(url)) return 1;

  HeadOfficeServer server(url, ui_dir, port, key);
  server.Start();
  if (!server.WaitUntilListening()) {
    std::fprintf(stderr, "ZarvoCoop cannot start the head office: no port from %d to %d could be opened.\n",
                 port, port + HttpListener::kPortAttempts - 1);
    return 2;
  }
  if (!HeadOfficeAccess::IsUsableKey(key)) {
    std::fprintf(stderr,
                 "ZarvoCoop head office: answering this computer only (no access key of %zu "
                 "characters or more in %s).\n",
                 HeadOfficeAccess::kMinKeyLength, kHeadOfficeKeyVariable);
  }
  std::once_flag stopped;
  auto shut_down = [&] {
    std::call_once(stopped, [&] {
      server.Stop();
      server.Join();
    });
    return 0;
  };
  RunDesktopHost(kTitle, LocalUrl(server.Port()), 1360, 850, args, shut_down);
  return shut_down();
}

}  // namespace zc
