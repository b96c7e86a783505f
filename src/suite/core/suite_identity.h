// The identity values of the suite: the machine id sent with tickets and reports, and the base
// URL of the vendor service. Stateless; safe from any thread.
#pragma once

#include <string>

namespace zc {

// The id from the computer name, host name, user names and application folder.
std::string MachineIdFor(const std::string& computer_name, const std::string& host_name,
                         const std::string& user, const std::string& user_name,
                         const std::string& base_dir);
// MachineIdFor this process: the variables COMPUTERNAME, HOSTNAME, USER and USERNAME, with the
// host name from the system and the user from the password database when HOSTNAME and USER are
// not exported, so the id is the same however the program was started.
std::string MachineId(const std::string& base_dir);

// The vendor service's default base URL, an https origin.
inline constexpr const char* kDefaultVendorBase = "https://api.quorvi.app";
inline constexpr const char* kVendorName = "Quorvi Software Ltd";
inline constexpr const char* kVendorWebsite = "https://quorvi.app";
inline constexpr const char* kVendorSupportEmail = "support@quorvi.app";
// Where requests for a provider not yet supported are filed when the user gave no e-mail.
inline constexpr const char* kVendorProviderRequestEmail = "providers@quorvi.app";

// QUORVI_API_BASE (trimmed, without one trailing "/" or "\") when it is set and not blank, else
// the default base.
std::string ApiBaseUrl();

}  // namespace zc
