/*
 * Keeps the head office link in a JSON store and serves the two routes that show and change it.
 * Both routes end in the same reply, built from the stored settings and the suite's live shipping
 * status. A change is merged over the stored settings, checked as a whole, applied to the shipping
 * switch and then saved, all under one hold of the suite lock. The password is opened on load and
 * sealed again on save, and replies carry no more than whether one exists.
 */
#include "suite/backup/head_office_settings.h"

#include "api/json_text.h"
#include "headoffice/head_office_shipment.h"
#include "platform/postgres.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"

namespace zc {

namespace {

bool IsPostgresUrl(const std::string& url) {
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

// A password written into the address would be kept in the clear and shown on the page.
bool CarriesPassword(const std::string& url) { return RedactedPgUrl(url) != url; }

// Checks the merged settings, not just the members sent, and returns the first refusal, or an
// empty string when they may be saved. Blank address and code pass while shipping is off, so a
// half-filled form can be stored.
std::string SettingsRefusal(const HeadOfficeSettings& settings) {
  if (!settings.url.empty() && !IsPostgresUrl(settings.url))
    return "Enter the head office's PostgreSQL address, beginning postgresql://.";
  if (CarriesPassword(settings.url))
    return "Put the password in its own field, not in the address.";
  if (!settings.centre_code.empty() && !IsValidCentreCode(settings.centre_code))
    return "The centre code is 1 to 32 letters, digits, '-' or '_'.";
  if (settings.enabled && (settings.url.empty() || settings.centre_code.empty()))
    return "Enter the head office's address and this centre's code before turning shipping on.";
  return "";
}

void SaveHeadOfficeSettings(TQuorviManager& suite, const HeadOfficeSettings& settings) {
  // Sealed text that would not open is written back untouched. Sealing the empty plain password
  // instead would destroy it on any unrelated change, such as a new centre code.
  const bool keep_sealed = settings.password_unreadable && settings.password.empty();
  const StoreJson file{
      {"enabled", settings.enabled},
      {"url", settings.url},
      {"centreCode", settings.centre_code},
      {"password", keep_sealed ? settings.sealed_password : suite.Secrets().Seal(settings.password)}};
  SaveStore(suite.StorePath(kHeadOfficeStore), file);
}

StoreJson StatusView(const THeadOfficeStatus& status) {
  return StoreJson{{"shipping", status.shipping},
                   {"waiting", status.waiting},
                   {"connected", status.connected},
                   {"lastShippedAt", status.last_shipped_at},
                   {"lastError", status.last_error},
                   {"summary", HeadOfficeLagLine(status)}};
}

ApiReply SettingsReply(TQuorviManager& suite) {
  HeadOfficeSettings settings;
  {
    // Held just for the load; the status is fetched after the block has released it.
    MutexLock lock(suite.Lock());
    settings = LoadHeadOfficeSettings(suite);
  }
  StoreJson view{{"ok", true},
                 {"enabled", settings.enabled},
                 {"url", settings.url},
                 {"centreCode", settings.centre_code},
                 {"passwordConfigured", !settings.password.empty() || settings.password_unreadable}};
  view["status"] = StatusView(suite.HeadOfficeStatus());
  return StoreReply(200, view);
}

}  // namespace

HeadOfficeSettings LoadHeadOfficeSettings(TQuorviManager& suite) {
  const StoreJson file = ReadStore(suite.StorePath(kHeadOfficeStore), StoreJson::object());
  HeadOfficeSettings settings;
  settings.enabled = StoreBool(file, "enabled", false);
  settings.url = StoreString(file, "url", "");
  settings.centre_code = StoreString(file, "centreCode", "");
  const std::string stored = StoreString(file, "password", "");
  const std::optional<std::string> plain = suite.Secrets().Open(stored);
  settings.password = plain.value_or("");
  settings.password_unreadable = !plain;
  // The unopened text travels with the settings so that a later save can put it back.
  if (!plain) settings.sealed_password = stored;
  return settings;
}

std::optional<THeadOfficeLink> HeadOfficeLinkOf(TQuorviManager& suite) {
  MutexLock lock(suite.Lock());
  const HeadOfficeSettings settings = LoadHeadOfficeSettings(suite);
  // The file is read afresh, so the conditions checked on saving are tested again here.
  if (!settings.enabled || settings.url.empty() || settings.centre_code.empty()) return std::nullopt;
  return THeadOfficeLink{settings.url, settings.password, settings.centre_code};
}

std::string HeadOfficeLagLine(const THeadOfficeStatus& status) {
  // One waiting and no shipment yet gives "head office: 1 posting waiting, nothing shipped yet";
  // zero takes the plural.
  std::string line = "head office: " + std::to_string(status.waiting) +
                     (status.waiting == 1 ? " posting" : " postings") + " waiting, ";
  line += status.last_shipped_at.empty() ? "nothing shipped yet"
                                         : "last shipped at " + status.last_shipped_at;
  return line;
}

ApiReply GetHeadOffice(TQuorviManager& suite, ApiRequest&) { return SettingsReply(suite); }

ApiReply PostHeadOffice(TQuorviManager& suite, ApiRequest& request) {
  const nlohmann::json& body = request.JsonBodyOrEmpty();
  {
    MutexLock lock(suite.Lock());
    const HeadOfficeSettings before = LoadHeadOfficeSettings(suite);
    HeadOfficeSettings settings = before;
    // Presence decides, not content: a blank "url" or "centreCode" clears the stored value, which
    // is then refused if shipping is on.
    if (body.contains("enabled")) settings.enabled = BoolMember(body, "enabled");
    if (body.contains("url")) settings.url = Trim(TextMember(body, "url"));
    if (body.contains("centreCode")) settings.centre_code = Trim(TextMember(body, "centreCode"));
    // Taken untrimmed, unlike the address and code, since spaces may belong to a password.
    if (const std::string password = TextMember(body, "password"); !password.empty()) {
      settings.password = password;
      settings.password_unreadable = false;
    }
    // Returns before the switch and the store are touched, so a refused request changes nothing.
    if (const std::string refusal = SettingsRefusal(settings); !refusal.empty())
      return ErrorReply(422, refusal);
    // A new destination holds none of these books yet: queue them all again for it.
    const bool new_destination =
        settings.url != before.url || settings.centre_code != before.centre_code;
    // Going off first makes the next call a real switch-on. Changing the code from A1 to B2 while
    // shipping is on calls false, then true; if it was off, the single true is enough.
    if (settings.enabled && before.enabled && new_destination) suite.SwitchShipping(false);
    suite.SwitchShipping(settings.enabled);
    try {
      SaveHeadOfficeSettings(suite, settings);
    } catch (...) {
      // The store still has to match the switch, so a failed save restores the earlier position
      // before the exception goes on.
      suite.SwitchShipping(before.enabled);
      throw;
    }
  }
  // Woken after the lock is released, because the shipper's HeadOfficeLinkOf takes that same lock.
  suite.WakeHeadOfficeShipper();
  return SettingsReply(suite);
}

}  // namespace zc
