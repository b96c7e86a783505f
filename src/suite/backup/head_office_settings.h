// The centre's link to its head office, kept in "quorvi_head_office.json": whether shipping is
// on, the PostgreSQL address (without a password), the password sealed apart from it, and this
// centre's code. The routes read and change it; the shipping thread reads the link through
// HeadOfficeLinkOf on every pass, so a change takes effect at once.
//
// quorvi_head_office.json := { "enabled": bool, "url": text, "centreCode": text,
//                              "password": sealed text }
#pragma once

#include <optional>
#include <string>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "headoffice/head_office_link.h"

namespace zc {

class TQuorviManager;

inline constexpr const char* kHeadOfficeStore = "quorvi_head_office.json";

struct HeadOfficeSettings {
  bool enabled = false;
  std::string url;
  std::string centre_code;
  std::string password;           // plain, opened from the store
  std::string sealed_password;    // as stored, kept when it cannot be opened
  bool password_unreadable = false;
};

// REQUIRES the suite lock.
HeadOfficeSettings LoadHeadOfficeSettings(TQuorviManager& suite);
// The link while shipping is switched on with an address and a centre code; takes the suite lock.
std::optional<THeadOfficeLink> HeadOfficeLinkOf(TQuorviManager& suite);

// GET "/api/quorvi/head-office": the settings (the password only as configured or not) and how
// shipping stands, with the line the page shows.
ApiReply GetHeadOffice(TQuorviManager& suite, ApiRequest& request);
// POST "/api/quorvi/head-office" {"enabled","url","centreCode","password"}: members left out
// keep their value, a blank password keeps the stored one. Switching on queues the whole of the
// books; a new address or centre code queues them again for the new destination.
ApiReply PostHeadOffice(TQuorviManager& suite, ApiRequest& request);

// "head office: N postings waiting, last shipped at yyyy-mm-dd hh:nn:ss"
std::string HeadOfficeLagLine(const THeadOfficeStatus& status);

}  // namespace zc
