// What a centre needs to ship to its head office, and how its shipping stands: shared by the
// settings that keep the link and the thread that ships through it.
#pragma once

#include <cstdint>
#include <string>

namespace zc {

// The connection, its password (plain, only in memory) and this centre's code.
struct THeadOfficeLink {
  std::string url;
  std::string password;
  std::string centre_code;
  bool operator==(const THeadOfficeLink&) const = default;
};

struct THeadOfficeStatus {
  bool shipping = false;        // postings are being recorded for the head office
  int64_t waiting = 0;          // postings recorded and not yet acknowledged by the head office
  bool connected = false;       // the last exchange with the head office succeeded
  std::string last_shipped_at;  // local "yyyy-mm-dd hh:nn:ss" of the last batch with rows
  std::string last_error;       // the last failure, never with a password; "" after a success
};

}  // namespace zc
