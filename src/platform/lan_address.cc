/*
 * Picks the IPv4 address under which other devices on the local network can reach this machine.
 * LanAddress gathers the interfaces and the default route from the system and hands both to
 * ChooseLanAddress, which touches no system state and so gives the same answer for the same lists.
 * A failed lookup yields an empty list or name, which ends in a fallback and not an error.
 */
#include "platform/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace zc {

namespace {

bool IsPrivateIpv4(const std::string& dotted) {
  in_addr addr{};
  if (::inet_pton(AF_INET, dotted.c_str(), &addr) != 1) return false;
  const uint32_t ip = ntohl(addr.s_addr);
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) || (ip >> 16) == ((192u << 8) | 168);
}

bool IsVirtualInterface(const std::string& name) {
  for (const char* prefix : {"docker", "br-", "veth", "virbr"})
    if (StartsWith(name, prefix)) return true;
  return false;
}

// The interface of the default IPv4 route, from the kernel's routing table.
std::string DefaultRouteInterface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column names
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interface, destination;
    // The table writes destinations in hexadecimal; all zeros is the default route, and the first
    // such row wins.
    if (fields >> interface >> destination && destination == "00000000") return interface;
  }
  return "";
}

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface may come without an address, and one with several addresses appears once for
    // each.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // Both flags are needed: an enabled interface whose link is not running counts as down.
    result.push_back({.interface = it->ifa_name,
                      .address = text,
                      .up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING),
                      .loopback = (it->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace

std::string ChooseLanAddress(const std::vector<InterfaceAddress>& addresses,
                             const std::string& default_route_interface) {
  std::string chosen;
  for (const InterfaceAddress& a : addresses) {
    if (!a.up || a.loopback || IsVirtualInterface(a.interface) || !IsPrivateIpv4(a.address))
      continue;
    if (a.interface == default_route_interface) return a.address;
    if (chosen.empty()) chosen = a.address;
  }
  return chosen.empty() ? "127.0.0.1" : chosen;
}

std::string LanAddress() { return ChooseLanAddress(InterfaceAddresses(), DefaultRouteInterface()); }

}  // namespace zc
