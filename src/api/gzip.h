// gzip compression of reply bodies for clients that accept it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zc {

// Whether an Accept-Encoding header value admits gzip (a "gzip" token without q=0).
bool AcceptsGzip(std::string_view accept_encoding);
// The bytes in gzip format. Raises std::runtime_error when zlib fails.
std::string GzipCompress(std::string_view bytes);

}  // namespace zc
