// quorvi_tickets.json: an array, newest ticket first. Each ticket is an object of
//   "app_slug", "app_name", "app_version", "os", "machine_id",   the sending installation
//   "name", "email", "phone", "subject", "message",               what the user wrote
//   "ticketRef"   the vendor's reference, or "TCK-LOCAL-hhnnss" until the vendor gave one
//   "synced"      whether the vendor accepted it
//   "createdAt"   local time "yyyy-mm-dd hh:nn"
// in this order; the first ten members are the payload sent to the vendor.
#include "suite/core/support_routes.h"

#include "api/json_text.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/text.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/core/store_reply.h"
#include "suite/core/suite_identity.h"

namespace zc {

namespace {

// Both tickets and error reports start from these five members; the callers add their own after
// them.
StoreJson IdentityPayload(const TQuorviManager& suite) {
  return StoreJson{{"app_slug", suite.AppSlug()},
                   {"app_name", suite.AppName()},
                   {"app_version", kSuiteVersion},
                   {"os", kPlatformName},
                   {"machine_id", suite.MachineId()}};
}

std::string TrimmedMember(ApiRequest& request, const char* key) {
  return Trim(TextMember(request.JsonBodyOrEmpty(), key));
}

std::string SupportTicketUrl() { return ApiBaseUrl() + "/api/suite/support-ticket"; }

// The vendor's reference when it accepted the ticket; nothing when it did not.
std::optional<std::string> SendTicket(TQuorviManager& suite, const StoreJson& ticket,
                                      const std::string& local_ref) {
  std::string reply;
  if (!suite.Http().HttpJson("POST", SupportTicketUrl(), ticket.dump(), &reply)) return std::nullopt;
  const StoreJson parsed = StoreJson::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  // JSON that is not an object, such as "[]", still counts as accepted and keeps the local
  // reference. Text that is not JSON, or an object without a true "ok", counts as not accepted.
  if (!parsed.is_object()) return local_ref;
  if (!StoreBool(parsed, "ok", false)) return std::nullopt;
  return StoreString(parsed, "ticket_ref", local_ref);
}

// Keeps the newest tickets within the cap by dropping the oldest sent ones.
void CapTickets(StoreJson& tickets) {
  // Walks from the end, where the oldest tickets are, so an erase shifts only entries already
  // visited. Unsent tickets are passed over, and the list may therefore stay above the cap. With
  // two too many and the oldest unsent, the next two sent ones go.
  for (size_t i = tickets.size(); i-- > 0 && tickets.size() > kMaxStoredTickets;)
    if (StoreBool(tickets[i], "synced", false)) tickets.erase(i);
}

StoreJson ReadTickets(TQuorviManager& suite) REQUIRES(suite.Lock()) {
  return ReadStore(suite.StorePath(kTicketsStore), StoreJson::array());
}

std::string HhNnSs() {
  const std::string now = LocalTimestamp();  // "yyyy-mm-dd hh:nn:ss"
  // Cuts the digits out by position: a time of 09:07:03 gives "090703".
  return now.substr(11, 2) + now.substr(14, 2) + now.substr(17, 2);
}


}  // namespace

// The trimming happens here and not in SubmitSupportTicket, so it is what makes a name of only
// spaces count as empty.
ApiReply PostSupportTicket(TQuorviManager& suite, ApiRequest& request) {
  StoreJson fields;
  for (const char* key : {"name", "email", "phone", "subject", "message"})
    fields[key] = TrimmedMember(request, key);
  return SubmitSupportTicket(suite, fields);
}

// Checks the fields, sends the ticket and then stores it whether or not it was sent. A refused
// ticket is answered with status 200 and "ok" false, and is neither sent nor stored.
ApiReply SubmitSupportTicket(TQuorviManager& suite, const StoreJson& fields) {
  StoreJson ticket = IdentityPayload(suite);
  for (const char* key : {"name", "email", "phone", "subject", "message"})
    ticket[key] = StoreString(fields, key, "");
  if (ticket["name"].get_ref<const std::string&>().empty() ||
      ticket["message"].get_ref<const std::string&>().empty())
    return StoreReply(200, {{"ok", false}, {"error", "Please enter your name and describe how we can help."}});
  if (ticket["email"].get_ref<const std::string&>().empty() &&
      ticket["phone"].get_ref<const std::string&>().empty())
    return StoreReply(200, {{"ok", false}, {"error", "Please include your email or WhatsApp phone so we can reply."}});
  // Filled in before sending, so that the vendor and the store get the same subject.
  if (ticket["subject"].get_ref<const std::string&>().empty())
    ticket["subject"] = suite.AppName() + " In-App Support Request";

  const std::string local_ref = "TCK-LOCAL-" + HhNnSs();
  // Sent before the suite lock is taken, so a slow vendor does not hold up other requests. The
  // three members below are added afterwards and are not part of this payload.
  const std::optional<std::string> vendor_ref = SendTicket(suite, ticket, local_ref);
  ticket["ticketRef"] = vendor_ref.value_or(local_ref);
  ticket["synced"] = vendor_ref.has_value();
  ticket["createdAt"] = LocalTimestamp().substr(0, 16);
  {
    MutexLock lock(suite.Lock());
    StoreJson tickets = ReadTickets(suite);
    // Inserted at the front because CapTickets takes the last entries to be the oldest.
    tickets.insert(tickets.begin(), ticket);
    CapTickets(tickets);
    SaveStore(suite.StorePath(kTicketsStore), tickets);
  }
  // "ok" means the ticket was stored. "synced" tells whether the vendor has it; if not,
  // SyncPendingTickets sends it later.
  return StoreReply(200, {{"ok", true}, {"synced", vendor_ref.has_value()}, {"ticketRef", ticket["ticketRef"]}});
}

// Works in three steps: copies the unsent tickets under the suite lock, sends them without it,
// then takes it again to mark those that went out. The file is read afresh in the last step, so
// tickets added during the sending are kept.
void SyncPendingTickets(TQuorviManager& suite) {
  StoreJson pending = StoreJson::array();
  {
    MutexLock lock(suite.Lock());
    for (const StoreJson& ticket : ReadTickets(suite))
      if (ticket.is_object() && !StoreBool(ticket, "synced", false)) pending.push_back(ticket);
  }
  StoreJson sent = StoreJson::array();
  for (const StoreJson& ticket : pending) {
    // Leaves the rest for a later run; those already sent are still marked below.
    if (suite.Http().Cancelled()) break;
    std::string reply;
    if (suite.Http().HttpJson("POST", SupportTicketUrl(), ticket.dump(), &reply))
      sent.push_back(ticket);
  }
  if (sent.empty()) return;
  // Tickets added meanwhile are in the file now; the sent ones are found again by content.
  MutexLock lock(suite.Lock());
  StoreJson tickets = ReadTickets(suite);
  bool changed = false;
  for (const StoreJson& done : sent) {
    for (StoreJson& ticket : tickets) {
      // Compares all members, so a ticket changed or removed meanwhile is left alone. Stopping at
      // the first match also handles duplicates: once the first of two equal tickets is marked it
      // no longer equals its copy, and the second pass finds the other one.
      if (ticket == done) {
        ticket["synced"] = true;
        changed = true;
        break;
      }
    }
  }
  if (changed) SaveStore(suite.StorePath(kTicketsStore), tickets);
}

// The limit is checked first, so a refused report causes no outbound call. Reports are not stored,
// so one that fails to go out is not tried again; "ok" is true either way, and "sent" and the
// message tell the user which happened.
ApiReply PostErrorReport(TQuorviManager& suite, ApiRequest& request) {
  if (std::optional<ApiReply> refused =
          RefuseOverLimit(suite, suite.State().error_reports, request.client_address, "error reports"))
    return *refused;
  StoreJson report = IdentityPayload(suite);
  const std::string section = TrimmedMember(request, "section");
  const std::string message = TrimmedMember(request, "error_message");
  // A blank section or message is replaced, while the three members below may go out empty.
  report["section"] = section.empty() ? "workspace" : section;
  report["error_message"] = message.empty() ? "Unexpected display issue" : message;
  for (const char* key : {"error_stack", "url", "user_agent"}) report[key] = TrimmedMember(request, key);
  std::string reply;
  const bool sent = suite.Http().HttpJson("POST", ApiBaseUrl() + "/api/suite/error-report",
                                          report.dump(), &reply);
  const std::string text =
      sent ? std::string("Thank you. The Quorvi support team has been notified; for anything urgent write to ") +
                 kVendorSupportEmail + "."
           : std::string("The report could not be sent just now. If the problem goes on, please write to ") +
                 kVendorSupportEmail + ".";
  return StoreReply(200, {{"ok", true}, {"sent", sent}, {"message", text}});
}

bool IsOpenableUrl(const std::string& url) {
  const std::string lower = LowerAscii(url);
  if (!StartsWith(lower, "https://") && !StartsWith(lower, "http://")) return false;
  // Unsigned, because with a signed char the bytes of non-ASCII text would be negative and fail
  // the test for control characters.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  return true;
}

ApiReply PostOpenUrl(TQuorviManager&, ApiRequest& request) {
  const std::string url = TrimmedMember(request, "url");
  if (!IsOpenableUrl(url))
    return StoreReply(422, {{"ok", false}, {"opened", false}, {"error", "Invalid or unsupported browser URL."}});
  // The outcome of this call is not looked at: "opened" says that the URL passed the check and was
  // handed over.
  OpenUrlInBrowser(url);
  return StoreReply(200, {{"ok", true}, {"opened", true}});
}

}  // namespace zc
