/*
 * Sends one bulk-SMS request and turns the answer into a route reply and a log entry.
 * SendViaMspace merges the request's overrides with the settings, builds the call in the form the
 * method names, has it checked, and performs it. A failed call is answered with 502 on the spot;
 * for the others ReadReply counts the recipients the provider accepted. Refusals made before the
 * call leave no log entry.
 */
#include "suite/messaging/mspace.h"

#include <cstdlib>

#include "api/json_text.h"
#include "platform/text.h"
#include "suite/messaging/integrations.h"
#include "suite/messaging/sms_log.h"

namespace zc {

namespace {

constexpr const char* kLogChannel = "MSpace Bulk SMS v2";
constexpr size_t kRawReplyChars = 240;
constexpr int kAcceptedStatus = 111;  // MSpace's per-recipient acceptance code

// Removes one character at most, so "host/a//" becomes "host/a/". The GET form adds "/apikey="
// straight after the result and would otherwise get a doubled slash from a setting that ends in
// one.
std::string WithoutTrailingSlash(std::string url) {
  if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  return url;
}

// The override when it is text, else the setting.
std::string Choose(const nlohmann::json& overrides, const StoreJson& settings, const char* member) {
  // An override that is text wins even when empty, so "" hides a saved credential and leads to the
  // 422 in SendViaMspace. A null or a number falls through to the setting.
  const auto it = overrides.find(member);
  if (it != overrides.end() && it->is_string()) return it->get<std::string>();
  return IntegrationText(settings, member);
}

// Recipients go into the path as typed, so everything but digits, "+" and "," is encoded.
std::string EncodeRecipients(std::string_view recipients) {
  std::string out;
  for (char c : recipients) {
    // The comma separates recipients and must stay literal, where FormEncode alone would make it
    // "%2C". "+254712 345" becomes "+254712%20345".
    if ((c >= '0' && c <= '9') || c == '+' || c == ',') out += c;
    else out += FormEncode(std::string_view(&c, 1));
  }
  return out;
}

struct MspaceAccount {
  std::string api_key, username, sender_id, method, url;
};

ProviderCall BuildCall(const MspaceAccount& account, const std::string& recipients,
                       const std::string& message) {
  ProviderCall call;
  // This form carries everything, the API key included, as "/name=value" parts of the path, so
  // each value is encoded. The POST forms carry the key in a header instead, which
  // RefuseUnsafeCall checks for control characters.
  if (account.method == "GET") {
    call.method = "GET";
    call.url = WithoutTrailingSlash(account.url) + "/apikey=" + FormEncode(account.api_key) +
               "/username=" + FormEncode(account.username) + "/senderId=" +
               FormEncode(account.sender_id) + "/recipient=" + EncodeRecipients(recipients) +
               "/message=" + FormEncode(message);
    return call;
  }
  call.url = account.url;
  call.headers = {"apikey: " + account.api_key};
  if (account.method == "POST_XML") {
    // Both types change together, because a ProviderCall accepts JSON by default.
    call.content_type = call.accept = "application/xml";
    call.body = "<sms><username>" + XmlEscape(account.username) + "</username><senderId>" +
                XmlEscape(account.sender_id) + "</senderId><recipient>" + XmlEscape(recipients) +
                "</recipient><message>" + XmlEscape(message) + "</message></sms>";
  } else {
    // A method other than "GET" and "POST_XML", an empty one included, is sent as JSON.
    call.content_type = "application/json";
    call.body = CompactJson(StoreJson{{"username", account.username},
                                      {"senderId", account.sender_id},
                                      {"recipient", recipients},
                                      {"message", message}});
  }
  return call;
}

// The reply and log entry for a completed call below 400.
GatewayResult ReadReply(TQuorviManager& suite, const std::string& body, SmsLogging logging) {
  // Does nothing for callers that keep their own record, so both branches below can call it
  // without testing `logging` again.
  const auto log = [&](const std::string& status, const std::string& summary, int recipients) {
    if (logging == SmsLogging::kLog) AppendSmsLog(suite, kLogChannel, status, summary, recipients);
  };
  // With exceptions turned off, text that is not JSON gives a discarded value. It fails
  // is_object() and takes the branch without a list instead of throwing.
  const StoreJson parsed = StoreJson::parse(body, nullptr, false);
  const bool has_list = parsed.is_object() && parsed.contains("message") && parsed["message"].is_array();
  // Without a list there are no per-recipient codes to count, so the status below 400 decides
  // alone and the log entry counts one recipient.
  if (!has_list) {
    log("Dispatched", "MSpace response received", 1);
    return {200, StoreJson{{"ok", true},
                           {"channel", "mspace"},
                           {"message", "Message sent via MSpace."},
                           {"raw", Utf8Prefix(body, kRawReplyChars)}}};
  }
  const StoreJson& list = parsed["message"];
  const int total = static_cast<int>(list.size());
  // An item counts only when its status is a number equal to kAcceptedStatus; the text "111" does
  // not. With statuses 111, 111 and 400, `sent` is 2 and `total` 3, and one acceptance is enough
  // for "ok".
  int sent = 0;
  for (const StoreJson& item : list)
    if (item.is_object() && item.contains("status") && item["status"].is_number() &&
        item["status"].get<double>() == kAcceptedStatus)
      ++sent;
  const std::string text = "MSpace Bulk SMS v2 dispatched: " + std::to_string(sent) + "/" +
                           std::to_string(total) + " recipient(s) confirmed (status 111).";
  // The route status stays 200 even when no recipient was accepted. Callers must look at "ok" or
  // Sent(), not at the status alone.
  GatewayResult result{200, StoreJson{{"ok", sent > 0},
                                      {"channel", "mspace"},
                                      {"sentCount", sent},
                                      {"totalCount", total},
                                      {"mspaceResponse", parsed},
                                      {"message", text}}};
  log(sent > 0 ? "Sent (111)" : "Rejected",
      std::to_string(sent) + "/" + std::to_string(total) + " message(s) accepted by MSpace v2", total);
  return result;
}

}  // namespace

std::string MspaceUrl(const StoreJson& settings) {
  // getenv gives null for an unset variable, which is turned into "" before it can reach a string.
  const char* env = std::getenv("QUORVI_MSPACE_URL");
  const std::string from_env = env ? Trim(env) : "";
  if (!from_env.empty()) return WithoutTrailingSlash(from_env);
  const std::string stored = Trim(IntegrationText(settings, "mspaceEndpoint"));
  if (!stored.empty()) return WithoutTrailingSlash(stored);
  return kDefaultMspaceUrl;
}

GatewayResult SendViaMspace(TQuorviManager& suite, const nlohmann::json& overrides,
                            const StoreJson& settings, const std::string& recipients,
                            const std::string& message, SmsLogging logging) {
  // The method is upper-cased because BuildCall compares it exactly, so "post_xml" works too. The
  // address comes from MspaceUrl and not from the overrides, so a request body cannot change where
  // a saved key is sent.
  const MspaceAccount account{Trim(Choose(overrides, settings, "mspaceApiKey")),
                              Trim(Choose(overrides, settings, "mspaceUsername")),
                              Trim(Choose(overrides, settings, "mspaceSenderId")),
                              UpperAscii(Trim(Choose(overrides, settings, "mspaceMethod"))),
                              MspaceUrl(settings)};
  if (account.api_key.empty() || account.username.empty() || account.sender_id.empty())
    return Refusal(422, "Enter your MSpace Username, Secret Key, and Sender ID first.");
  const ProviderCall call = BuildCall(account, recipients, message);
  if (std::optional<GatewayResult> refused = RefuseUnsafeCall(call)) return *refused;

  const HttpResult result = PerformCall(suite, call);
  // A call that never completed is handled like an HTTP error. The log entry depends on `logging`,
  // but the 502 reply is given either way.
  if (!result.completed || result.status >= 400) {
    if (logging == SmsLogging::kLog)
      AppendSmsLog(suite, kLogChannel, "Failed (HTTP " + std::to_string(result.status) + ")",
                   "Check endpoint URL, lowercase apikey header, username & senderId.", 1);
    const std::string code = std::to_string(result.status);
    return {502, StoreJson{{"ok", false},
                           {"httpStatus", result.status},
                           {"error", "Could not send via MSpace (error " + code +
                                         "). Check your Username, Secret Key, and Sender ID."}}};
  }
  return ReadReply(suite, result.body, logging);
}

}  // namespace zc
