// A PostgreSQL server of a test's own: a fresh cluster (initdb) in a temporary folder, listening
// on 127.0.0.1 on a free port with trust login for the user "zarvo". The binaries come from
// Debian's package (pg_config --bindir). When the tests run as root the server runs as "nobody",
// since PostgreSQL refuses root. Never touches a system PostgreSQL.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zc::testing {

class PrivatePostgres {
 public:
  // Creates the cluster and starts the server with these settings besides the listening ones
  // (by default without fsync, which a test's throwaway cluster does not need); raises
  // std::runtime_error when either fails.
  explicit PrivatePostgres(std::vector<std::string> settings = {"fsync=off"});
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // "postgresql://zarvo@127.0.0.1:<port>/<database>"
  std::string Url(const std::string& database = "postgres") const;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  // Creates a database (for a test wanting a clean one beside others on the same server).
  void CreateDatabase(const std::string& name) const;
  // Starts the server again on the same folder and port after Kill or Stop; raises
  // std::runtime_error, with the server's log, when it does not answer within 30 s or exits.
  void Start();
  // SIGKILL to the server and every process of it, as a crash would; waits for them to go.
  void Kill();
  // A fast, clean shutdown.
  void Stop();

  // A loopback port nothing listens on at the moment.
  static int FreePort();

 private:
  void RunAsServerUser(const std::vector<std::string>& argv) const;
  pid_t SpawnAsServerUser(const std::vector<std::string>& argv, const std::string& log) const;

  TempDir dir_;
  std::string bindir_;
  std::string data_;
  std::vector<std::string> settings_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One server for the whole test program, started on first use and killed when it exits.
PrivatePostgres& SharedPostgres();
// A fresh database on the shared server; its URL.
std::string NewSharedDatabase();

}  // namespace zc::testing
