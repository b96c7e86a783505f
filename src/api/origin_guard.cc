/*
 * Splits Host and Origin into a lower-case host and a port, and admits a request only when Host,
 * if sent, is an IP literal or a name of this machine and Origin, if sent, has the same host and
 * port. Text that cannot be split counts against the request, and Refusal turns a no from Allows
 * into the reply.
 */
#include "api/origin_guard.h"

#include <arpa/inet.h>

#include "platform/text.h"

namespace zc {

namespace {

struct HostPort {
  std::string host;  // lower-case; an IPv6 literal keeps its brackets
  std::string port;  // empty when none was written
};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives nothing for an empty host, an unclosed bracket or a colon without digits after it.
// "LocalHost:8080" gives "localhost" and "8080"; "[::1]:80" gives "[::1]" and "80".
std::optional<HostPort> SplitHostPort(std::string_view text) {
  HostPort hp;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = LowerAscii(text.substr(0, close + 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !AllDigits(rest.substr(1))) return std::nullopt;
      hp.port = std::string(rest.substr(1));
    }
    return hp;
  }
  // An IPv6 address without brackets is cut at its last colon, so "::1" becomes host ":" and port
  // "1", which the IP check then rejects.
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    if (!AllDigits(text.substr(colon + 1))) return std::nullopt;
    hp.port = std::string(text.substr(colon + 1));
    text = text.substr(0, colon);
  }
  if (text.empty()) return std::nullopt;
  hp.host = LowerAscii(text);
  return hp;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

std::string PortOrDefault(const HostPort& hp, std::string_view fallback) {
  return hp.port.empty() ? std::string(fallback) : hp.port;
}

}  // namespace

OriginGuard::OriginGuard(std::string machine_name) : machine_name_(LowerAscii(machine_name)) {}

bool OriginGuard::IsOwnHostName(std::string_view name) const {
  if (name == "localhost") return true;
  if (machine_name_.empty()) return false;
  return name == machine_name_ || name == machine_name_ + ".local";
}

bool OriginGuard::Allows(std::optional<std::string_view> host,
                         std::optional<std::string_view> origin) const {
  std::optional<HostPort> host_hp;
  if (host) {
    host_hp = SplitHostPort(Trim(*host));
    if (!host_hp || !(IsIpLiteral(host_hp->host) || IsOwnHostName(host_hp->host))) return false;
  }
  // Without an Origin the Host check alone decides, so a request with neither header passes.
  if (!origin) return true;
  if (!host_hp) return false;  // an origin with nothing to compare it to

  const std::string o = Trim(*origin);
  const size_t sep = o.find("://");
  if (sep == std::string::npos) return false;  // for example the opaque origin "null"
  const std::string scheme = LowerAscii(o.substr(0, sep));
  std::string_view rest = std::string_view(o).substr(sep + 3);
  if (rest.find('/') != std::string_view::npos) rest = rest.substr(0, rest.find('/'));
  const std::optional<HostPort> origin_hp = SplitHostPort(rest);
  if (!origin_hp) return false;
  const char* origin_default = scheme == "https" ? "443" : "80";
  return origin_hp->host == host_hp->host &&
         PortOrDefault(*origin_hp, origin_default) == PortOrDefault(*host_hp, "80");
}

std::optional<ApiReply> OriginGuard::Refusal(const ApiRequest& request) const {
  if (Allows(request.Header("Host"), request.Header("Origin"))) return std::nullopt;
  return ErrorReply(403, "Request origin not allowed.");
}

}  // namespace zc
