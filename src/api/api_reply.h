// What a ledger route answers: a status and a JSON text.
#pragma once

#include <string>

namespace zc {

struct ApiReply {
  int status = 200;
  std::string json;
};

inline constexpr const char* kUnreadableInput = "Please check the entered details and try again.";
inline constexpr const char* kNoSuchRoute = "Requested action is not available.";

// {"ok":true}
ApiReply PlainSuccess();
// The error envelope with the given status.
ApiReply ErrorReply(int status, const std::string& message);

}  // namespace zc
