/*
 * Derives the machine id and the vendor base URL from the environment, reading it anew on each
 * call. MachineId fills gaps in the variables from the system and passes the values to
 * MachineIdFor, which only hashes what it is given.
 */
#include "suite/core/suite_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host_name.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

namespace {

// Part of every id hashed; changing it would change every installation's machine id.
constexpr const char kMachineIdTag[] = "QRVSUITE1|";
// Stops the build when an edit changes the tag's length; the 1 is the terminating zero.
static_assert(sizeof kMachineIdTag - 1 == 10);

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string PasswordDatabaseUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_name ? entry->pw_name : "";
}

}  // namespace

std::string MachineIdFor(const std::string& computer_name, const std::string& host_name,
                         const std::string& user, const std::string& user_name,
                         const std::string& base_dir) {
  // The order and the separators are part of the id, and so is the folder: moving the application
  // gives a new id. The result is "QVM-" and 12 hex digits, 16 characters.
  const std::string text = std::string(kMachineIdTag) + computer_name + "|" + host_name + "|" +
                           user + "|" + user_name + "|" + base_dir;
  return "QVM-" + UpperAscii(Sha256Hex(text).substr(0, 12));
}

std::string MachineId(const std::string& base_dir) {
  std::string host = Env("HOSTNAME");
  if (host.empty()) host = HostName();
  std::string user = Env("USER");
  if (user.empty()) user = PasswordDatabaseUser();
  return MachineIdFor(Env("COMPUTERNAME"), host, user, Env("USERNAME"), base_dir);
}

std::string ApiBaseUrl() {
  std::string base = Trim(Env("QUORVI_API_BASE"));
  if (base.empty()) return kDefaultVendorBase;
  // Callers append paths that begin with "/", so a slash kept here would be doubled.
  if (base.back() == '/' || base.back() == '\\') base.pop_back();
  return base;
}

}  // namespace zc
