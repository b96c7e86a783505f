/*
 * Builds the page's information document in one pass under the suite lock, so the settings, the
 * update state and the store files all belong to the same moment. Whether the caller may see
 * personal data is settled first, and that answer decides which members are added at the end.
 */
#include "suite/core/app_info.h"

#include <string>
#include <vector>

#include "suite/business/business_profile.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/core/suite_identity.h"
#include "suite/core/update_restart.h"
#include "suite/messaging/integrations.h"
#include "suite/staff/staff_gate.h"

namespace zc {

namespace {

StoreJson VendorContacts() {
  return StoreJson{{"company", kVendorName},
                   {"headquarters", "Nairobi, Kenya"},
                   {"website", kVendorWebsite},
                   {"aboutUrl", "https://quorvi.app/about"},
                   {"email", "hello@quorvi.app"},
                   {"supportEmail", kVendorSupportEmail},
                   {"enterpriseEmail", "enterprise@quorvi.app"},
                   {"phone", "+254 700 000 000"},
                   {"whatsapp", "+254 700 000 000"},
                   {"whatsappUrl", "https://wa.me/254700000000"}};
}

// Reads shared state, so the caller must hold the suite lock, as GetAppInfo does.
StoreJson UpdateState(const SuiteState& state) {
  return StoreJson{{"status", state.update_status},
                   {"currentVersion", kSuiteVersion},
                   {"latestVersion", state.latest_version},
                   {"releaseNotes", state.release_notes},
                   {"readyToRestart", UpdateReady(state)}};
}

}  // namespace

ApiReply GetAppInfo(TQuorviManager& suite, ApiRequest& request) {
  // Settled before the lock is taken. When it is false, the protected members are left out
  // altogether, not sent empty, so the page must allow for their absence.
  const bool full = SignedInOrAccessOff(suite, request);
  MutexLock lock(suite.Lock());
  std::vector<std::string> unreadable;
  const StoreJson settings = LoadIntegrations(suite, &unreadable);
  StoreJson info{{"ok", true},
                 {"appSlug", suite.AppSlug()},
                 {"appName", suite.AppName()},
                 {"version", kSuiteVersion},
                 {"platform", kPlatformName},
                 {"machineId", suite.MachineId()},
                 {"lanPhoneURL", "http://" + suite.LanAddress() + ":" + std::to_string(suite.BoundPort()) + "/"},
                 {"productPageURL", ApiBaseUrl() + "/apps/" + suite.AppSlug()},
                 {"about", VendorContacts()},
                 {"update", UpdateState(suite.State())},
                 {"integrations", IntegrationsView(settings, unreadable)}};
  if (full) info["businessProfile"] = ReadBusinessProfile(suite);
  // Sent to every caller, signed in or not. A missing or damaged file reads as an empty list.
  info["notifications"] = ReadStore(suite.StorePath(kNotificationsStore), StoreJson::array());
  // The cache is kept as text. When it is empty or is not a JSON object, the parse raises nothing
  // and "hardware" is simply left out.
  const StoreJson hardware = StoreJson::parse(suite.State().hardware_cache, nullptr, false);
  if (hardware.is_object()) info["hardware"] = hardware;
  if (full) {
    info["smsLogs"] = ReadStore(suite.StorePath(kSmsLogStore), StoreJson::array());
    info["tickets"] = ReadStore(suite.StorePath(kTicketsStore), StoreJson::array());
  }
  return StoreReply(200, info);
}

}  // namespace zc
