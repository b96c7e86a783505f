// Notifications: the short list of recent alerts the page's alert centre shows, and their
// display on the desktop through notify-send. Notify runs on connection threads and background
// threads alike; the store is read and written only under the suite lock, and the desktop
// program is started without the lock and never waited for.
//
// quorvi_notifications.json: an array, newest first, of objects of
//   "createdAt"  local time "yyyy-mm-dd hh:nn:ss"
//   "title", "body"
//   "kind"       the caller's category ("info", "update", ...)
// in this order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

inline constexpr size_t kMaxNotifications = 25;

// Adds the entry at the front of the store and drops the oldest beyond the cap.
void AppendNotification(TQuorviManager& suite, const std::string& title, const std::string& body,
                        const std::string& kind);

// Records the notification and, when desktop notifications are on or `force` is set, starts
// notify-send for it. Title and body are trimmed; an empty title becomes the application's name;
// an empty body records nothing and gives false. True when notify-send could be started.
bool Notify(TQuorviManager& suite, std::string_view title, std::string_view body, bool force,
            const std::string& kind);

// The notify-send command line for a title and body: "--" keeps a leading "-" from being an
// option, and the text is escaped as XML because notification daemons read it as markup.
std::vector<std::string> NotifySendCommand(std::string_view title, std::string_view body);

// POST "/api/quorvi/notify": members "title", "body", "kind", "force". Rate-limited per client.
ApiReply PostNotify(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
