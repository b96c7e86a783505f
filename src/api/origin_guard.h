// Refuses requests that a web page from elsewhere could make through the clerk's browser: a
// cross-site post (its Origin names another host:port than its Host) and a DNS-rebinding page
// (its Host is a name other than an IP address, localhost or this machine's own name).
// Immutable after construction; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class OriginGuard {
 public:
  // machine_name: this machine's host name (gethostname), accepted with or without ".local".
  explicit OriginGuard(std::string machine_name);

  // host and origin are the request's headers, absent when the request has none.
  bool Allows(std::optional<std::string_view> host, std::optional<std::string_view> origin) const;
  // The 403 envelope for a request Allows refuses by its Host and Origin headers; nothing else.
  std::optional<ApiReply> Refusal(const ApiRequest& request) const;

 private:
  bool IsOwnHostName(std::string_view name) const;

  std::string machine_name_;
};

}  // namespace zc
