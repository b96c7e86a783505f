// gzip compression of reply bodies for clients that accept it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

// Whether an Accept-Encoding header value admits gzip (a "gzip" token without q=0).
bool AcceptsGzip(std::string_view accept_encoding);
// The bytes in gzip format, at zlib's level 1 (fastest; the state document still compresses about
// tenfold) to 9 (smallest, for files compressed once). Raises std::runtime_error when zlib fails.
std::string GzipCompress(std::string_view bytes, int level = 1);
// The reply with its body gzip-compressed (level 1) when the client accepts gzip and the body is
// large enough to gain from it; otherwise unchanged. For replies built whole in memory.
ApiReply CompressedFor(const ApiRequest& request, ApiReply reply);

}  // namespace zc
