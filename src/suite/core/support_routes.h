// Support for the people using the program: tickets to the vendor (kept in data/ and re-sent
// until the vendor has them), error reports from the page, and links opened in the browser.
// The routes run on connection threads, SyncPendingTickets on the background threads; the
// tickets store is read and written only under the suite lock, never across a network call.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"
#include "suite/core/json_store.h"

namespace zc {

class TQuorviManager;

// At most this many tickets are kept; the oldest sent ones make room, unsent ones never do.
inline constexpr size_t kMaxStoredTickets = 500;

ApiReply PostSupportTicket(TQuorviManager& suite, ApiRequest& request);
// Files a ticket from the text members "name", "email", "phone", "subject" and "message" of
// `fields` (already trimmed): refused without a name and message or without a way to reply,
// sent to the vendor, stored either way. The support-ticket route's reply.
ApiReply SubmitSupportTicket(TQuorviManager& suite, const StoreJson& fields);
ApiReply PostErrorReport(TQuorviManager& suite, ApiRequest& request);
ApiReply PostOpenUrl(TQuorviManager& suite, ApiRequest& request);

// Sends every stored ticket not yet accepted by the vendor and marks the accepted ones.
void SyncPendingTickets(TQuorviManager& suite);

// Whether the URL may be handed to the browser: http or https (any case), and no control
// character, quote, dollar sign or backquote in it.
bool IsOpenableUrl(const std::string& url);

}  // namespace zc
