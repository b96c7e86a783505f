// The workstation's address on the co-op's local network, which phones use to reach the server.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace zc {

struct InterfaceAddress {
  std::string interface;  // "eth0", "wlp2s0", "docker0"...
  std::string address;    // dotted IPv4
  bool up = false;
  bool loopback = false;
};

// The private (10/8, 172.16/12, 192.168/16) address of a real interface that is up, preferring
// the interface of the default route; "127.0.0.1" when there is none. Loopback and virtual
// interfaces (docker*, br-*, veth*, virbr*) never count.
std::string ChooseLanAddress(const std::vector<InterfaceAddress>& addresses,
                             const std::string& default_route_interface);

// ChooseLanAddress over this machine's interfaces and default route.
std::string LanAddress();

}  // namespace zc
