/*
 * Keeps a capped list of recent alerts and can show each new one on the desktop. PostNotify
 * applies the rate limit and the defaults, then calls Notify, which reads the desktop switch,
 * records the entry and starts notify-send last. The suite lock is taken twice on that path, once
 * for the switch and once for the store, and is free in between.
 */
#include "suite/messaging/notifications.h"

#include <chrono>

#include "api/json_text.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"

namespace zc {

namespace {

constexpr const char* kDefaultRouteBody = "Desktop & mobile notification channel active.";

// The member trimmed; `fallback` only when it is missing or not text.
std::string TrimmedMember(const nlohmann::json& body, const char* key, std::string_view fallback) {
  // A member that is present but blank stays "". Notify then puts in the application's name for a
  // title, but stops at an empty body.
  return Trim(TextMember(body, key, fallback));
}

}  // namespace

void AppendNotification(TQuorviManager& suite, const std::string& title, const std::string& body,
                        const std::string& kind) {
  const std::string path = suite.StorePath(kNotificationsStore);
  // Held from the read to the save, so two threads cannot start from the same list and lose an
  // entry.
  MutexLock lock(suite.Lock());
  StoreJson store = ReadStore(path, StoreJson::array());
  // The newest goes in front, so cutting from the end drops the oldest: a list of 25 grows to 26
  // and loses its last.
  store.insert(store.begin(),
               StoreJson{{"createdAt", LocalTimestamp()}, {"title", title}, {"body", body}, {"kind", kind}});
  while (store.size() > kMaxNotifications) store.erase(store.end() - 1);
  SaveStore(path, store);
}

std::vector<std::string> NotifySendCommand(std::string_view title, std::string_view body) {
  return {"notify-send", "--", XmlEscape(title), XmlEscape(body)};
}

bool Notify(TQuorviManager& suite, std::string_view title, std::string_view body, bool force,
            const std::string& kind) {
  std::string shown_title = Trim(title);
  const std::string shown_body = Trim(body);
  if (shown_body.empty()) return false;
  if (shown_title.empty()) shown_title = suite.AppName();
  bool enabled = true;
  {
    // This scope must close before AppendNotification, which takes the same lock.
    MutexLock lock(suite.Lock());
    enabled = IntegrationSwitch(LoadIntegrations(suite), "notificationsEnabled");
  }
  // Recorded before the switch is tested, so the entry is kept even when nothing is shown on the
  // desktop.
  AppendNotification(suite, shown_title, shown_body, kind);
  if (!force && !enabled) return false;
  return SpawnDetached(NotifySendCommand(shown_title, shown_body));
}

ApiReply PostNotify(TQuorviManager& suite, ApiRequest& request) {
  if (std::optional<ApiReply> refused =
          RefuseOverLimit(suite, suite.State().notify_events, request.client_address, "notifications"))
    return *refused;

  const nlohmann::json& body = request.JsonBodyOrEmpty();
  const auto force = body.find("force");
  const bool delivered =
      Notify(suite, TrimmedMember(body, "title", suite.AppName()), TrimmedMember(body, "body", kDefaultRouteBody),
             force != body.end() && force->is_boolean() && force->get<bool>(), TrimmedMember(body, "kind", "info"));
  ApiReply reply;
  // Only fixed words go into this text, so no request text needs escaping.
  reply.body = std::string(R"({"ok":true,"osDelivered":)") + (delivered ? "true" : "false") +
               R"(,"message":"Notification logged)" +
               (delivered ? " and dispatched to OS notification center" : " in app alert center") + ".\"}";
  return reply;
}

}  // namespace zc
