// BoundedServer: the HTTP server with a bound on what one request may make it read. The library
// reads a request line or header line of any length into memory, and a chunked body past the
// payload limit, so one client streaming without end could take all the memory; here every
// connection is served through a stream that refuses a request head over kMaxHeadBytes and a
// body over the payload limit, and a body announced over the limit is refused with 413 before
// it is sent. A request announcing no body has none, and a Range header is ignored (every reply
// is whole). A route may be given a larger limit of its own (an upload read to disk as it
// arrives). Owned by TCoopApiThread; connections are served on the server's task queue.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// process_and_close_socket, process_request and the server's socket and timeout members are the
// library's internals as 0.11.4 has them; another version may change them without a compile error.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "BoundedServer overrides cpp-httplib 0.11.4 internals (process_and_close_socket, "
              "process_request): review src/api/bounded_server.cc against the installed "
              "cpp-httplib, then update this check");

namespace zc {

class BoundedServer : public httplib::Server {
 public:
  static constexpr size_t kMaxHeadBytes = 64 * 1024;  // request line and headers

  // Bodies above max_body_bytes are refused (413 when announced, the connection cut when not).
  explicit BoundedServer(size_t max_body_bytes);

  // REQUIRES: before listening. Requests with exactly this method and decoded path may send
  // bodies up to max_body_bytes.
  void AllowLargerBody(std::string method, std::string path, size_t max_body_bytes);

 private:
  struct RouteLimit {
    std::string method, path;
    size_t max_body_bytes;
  };

  size_t BodyLimitFor(const httplib::Request& req) const;
  // Whether the request announces a body above its limit.
  bool DeclaresOversizedBody(const httplib::Request& req) const;
  bool process_and_close_socket(socket_t sock) override;

  const size_t max_body_bytes_;
  std::vector<RouteLimit> route_limits_;
};

}  // namespace zc
