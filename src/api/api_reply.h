// What a ledger route answers: a status, a JSON text and any headers of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zc {

struct ApiReply {
  int status = 200;
  std::string json;
  std::vector<std::pair<std::string, std::string>> headers = {};
};

inline constexpr const char* kUnreadableInput = "Please check the entered details and try again.";
inline constexpr const char* kNoSuchRoute = "Requested action is not available.";

// {"ok":true}
ApiReply PlainSuccess();
// The error envelope with the given status.
ApiReply ErrorReply(int status, const std::string& message);

}  // namespace zc
