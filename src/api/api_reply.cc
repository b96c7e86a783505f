#include "api/api_reply.h"

#include "api/json_text.h"

namespace zc {

ApiReply PlainSuccess() { return {200, "{\"ok\":true}"}; }

ApiReply ErrorReply(int status, const std::string& message) {
  return {status, ErrorEnvelope(message)};
}

}  // namespace zc
