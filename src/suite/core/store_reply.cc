/*
 * Serialises store JSON into a reply, replacing invalid UTF-8 instead of throwing.
 */
#include "suite/core/store_reply.h"

namespace zc {

ApiReply StoreReply(int status, const StoreJson& value) {
  ApiReply reply;
  reply.status = status;
  reply.body = value.dump(-1, ' ', false, StoreJson::error_handler_t::replace);
  return reply;
}

}  // namespace zc
