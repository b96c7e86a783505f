// quorvi_business.json: one object of text members named by the page (business name, contact
// details, tax PIN...), in the order they were first saved.
#include "suite/business/business_profile.h"

#include "platform/text.h"
#include "suite/core/store_reply.h"

namespace zc {

namespace {

constexpr const char* kSessionTokenMember = "_qrvToken";

// The body as an object in the order it was written; an empty object when it is blank, not
// JSON or not an object.
StoreJson OrderedBodyObject(const std::string& body) {
  if (Trim(body).empty()) return StoreJson::object();
  StoreJson parsed = StoreJson::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : StoreJson::object();
}

ApiReply ProfileReply(const StoreJson& profile, const char* message) {
  StoreJson reply{{"ok", true}, {"profile", profile}};
  if (message) reply["message"] = message;
  return StoreReply(200, reply);
}

}  // namespace

StoreJson ReadBusinessProfile(TQuorviManager& suite) {
  return ReadStore(suite.StorePath(kBusinessStore), StoreJson::object());
}

ApiReply GetBusinessProfile(TQuorviManager& suite, ApiRequest&) {
  MutexLock lock(suite.Lock());
  return ProfileReply(ReadBusinessProfile(suite), nullptr);
}

ApiReply PostBusinessProfile(TQuorviManager& suite, ApiRequest& request) {
  const StoreJson body = OrderedBodyObject(request.body);
  MutexLock lock(suite.Lock());
  StoreJson profile = ReadBusinessProfile(suite);
  for (const auto& [name, value] : body.items()) {
    if (name == kSessionTokenMember) continue;
    profile[name] = value.is_string() ? Trim(value.get<std::string>()) : std::string();
  }
  SaveStore(suite.StorePath(kBusinessStore), profile);
  return ProfileReply(profile, "Business details & Tax PIN saved.");
}

}  // namespace zc
