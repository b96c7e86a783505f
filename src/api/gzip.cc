/*
 * Decides from the Accept-Encoding header whether a client takes gzip, and compresses reply bodies
 * in memory for those that do. CompressedFor ties the two together, passing a reply through
 * untouched when compression does not apply.
 */
#include "api/gzip.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/text.h"

namespace zc {

bool AcceptsGzip(std::string_view accept_encoding) {
  size_t start = 0;
  // Each pass takes one comma-separated item. For "br, gzip" the items start at 0 and 3, then
  // start becomes 9, beyond the size of 8, and the loop ends.
  while (start <= accept_encoding.size()) {
    size_t end = accept_encoding.find(',', start);
    if (end == std::string_view::npos) end = accept_encoding.size();
    const std::string item = LowerAscii(Trim(accept_encoding.substr(start, end - start)));
    const size_t semicolon = item.find(';');
    const std::string coding = Trim(item.substr(0, semicolon));
    if (coding == "gzip") {
      if (semicolon == std::string::npos) return true;
      const std::string params = item.substr(semicolon + 1);
      const size_t q = params.find("q=");
      // q + 2 skips "q=" itself: "gzip;q=0.5" yields 0.5 and is accepted, "gzip;q=0" is refused.
      return q == std::string::npos || std::strtod(params.c_str() + q + 2, nullptr) > 0;
    }
    start = end + 1;
  }
  return false;
}

std::string GzipCompress(std::string_view bytes, int level) {
  z_stream z{};
  // 15 + 16 selects the gzip wrapper.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Cannot start gzip compression");
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
  // the string is cut to the bytes written afterwards.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

ApiReply CompressedFor(const ApiRequest& request, ApiReply reply) {
  constexpr size_t kGzipFromBytes = 1024;  // smaller replies gain nothing from compression
  if (reply.source || reply.body.size() < kGzipFromBytes ||
      !AcceptsGzip(request.Header("Accept-Encoding").value_or("")))
    return reply;
  reply.body = GzipCompress(reply.body);
  reply.headers.emplace_back("Content-Encoding", "gzip");
  reply.headers.emplace_back("Vary", "Accept-Encoding");
  return reply;
}

}  // namespace zc
