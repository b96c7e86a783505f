#include "api/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

namespace zc {

namespace {

// Waits up to `ms` for the socket to become readable (POLLIN) or writable (POLLOUT).
bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int rc;
  while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

int Millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One connection's socket as the library reads and writes it, buffered, with the read and write
// timeouts, and with a budget per request: the head ends at the first empty line, after which
// only the body's budget remains. A read beyond the budget fails, which ends the request (and
// with it the connection) instead of growing a buffer.
class BoundedSocketStream : public httplib::Stream {
 public:
  BoundedSocketStream(int fd, int read_timeout_ms, int write_timeout_ms, size_t max_body_bytes)
      : fd_(fd),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms),
        max_body_bytes_(max_body_bytes) {}

  // Called once the request's head is read, before its body.
  void SetBodyLimit(size_t max_body_bytes) { max_body_bytes_ = max_body_bytes; }

  // Called before each request of the connection.
  void StartRequest() {
    in_head_ = true;
    bodiless_ = false;
    head_bytes_ = 0;
    body_bytes_ = 0;
    head_tail_ = 0;
  }

  // The request announces no body (neither Content-Length nor Transfer-Encoding), so its body
  // ends with its head: the library would otherwise read on until the peer closes or times out.
  void EndBodyWithHead() { bodiless_ = true; }

  bool HasBufferedBytes() const { return begin_ < end_; }
  // Whether a read failed (timeout, closed peer, budget spent): the request was cut short and
  // nothing more of this connection can be trusted to start a request.
  bool ReadFailed() const { return read_failed_; }

  bool is_readable() const override { return WaitFor(fd_, POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!in_head_ && bodiless_) return 0;
    if (begin_ == end_ && !Fill()) return Fail();
    size = std::min(size, end_ - begin_);
    if (in_head_) {
      size = 1;  // the library reads the head a byte at a time anyway
      head_tail_ = (head_tail_ << 8) | static_cast<unsigned char>(buffer_[begin_]);
      if (++head_bytes_ > BoundedServer::kMaxHeadBytes) return Fail();
      if ((head_tail_ & 0xFFFFFFFF) == 0x0D0A0D0A) in_head_ = false;  // "\r\n\r\n"
    } else {
      // Chunk sizes and line ends of a chunked body get some room beyond the payload itself.
      if (body_bytes_ + size > max_body_bytes_ + max_body_bytes_ / 8 + 4096) return Fail();
      body_bytes_ += size;
    }
    std::copy(buffer_ + begin_, buffer_ + begin_ + size, ptr);
    begin_ += size;
    return static_cast<ssize_t>(size);
  }

  // Gives up when the peer has taken nothing for the write timeout, even in the middle of a
  // large reply. The deadline counts from the call, not from the last wake-up: the socket can
  // report room for writing again and again while the peer's window stays shut.
  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(write_timeout_ms_);
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      WaitFor(fd_, POLLOUT, static_cast<int>(left.count()));
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t Fail() {
    read_failed_ = true;
    return -1;
  }

  bool Fill() {
    if (!is_readable()) return false;
    ssize_t n;
    while ((n = ::recv(fd_, buffer_, sizeof buffer_, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }

  const int fd_;
  const int read_timeout_ms_, write_timeout_ms_;
  size_t max_body_bytes_;
  char buffer_[16 * 1024];
  size_t begin_ = 0, end_ = 0;
  bool in_head_ = true;
  bool bodiless_ = false;
  size_t head_bytes_ = 0, body_bytes_ = 0;
  uint64_t head_tail_ = 0;  // the last bytes of the head, to find its end
  bool read_failed_ = false;
};

}  // namespace

BoundedServer::BoundedServer(size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {
  set_payload_max_length(max_body_bytes);
  // Refused before the body is read: the client learns at once and nothing is buffered.
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!DeclaresOversizedBody(req)) return HandlerResponse::Unhandled;
    res.status = 413;  // the error handler fills in the reply
    return HandlerResponse::Handled;
  });
}

void BoundedServer::AllowLargerBody(std::string method, std::string path, size_t max_body_bytes) {
  route_limits_.push_back({std::move(method), std::move(path), max_body_bytes});
  // The library's own check must let the largest through; each request's budget is ours.
  set_payload_max_length(std::max(max_body_bytes, max_body_bytes_));
}

size_t BoundedServer::BodyLimitFor(const httplib::Request& req) const {
  for (const RouteLimit& route : route_limits_)
    if (req.method == route.method && req.path == route.path) return route.max_body_bytes;
  return max_body_bytes_;
}

bool BoundedServer::DeclaresOversizedBody(const httplib::Request& req) const {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // An unreadable or out-of-range length is the library's to refuse.
  return ec == std::errc::result_out_of_range ||
         (ec == std::errc() && end == text.data() + text.size() && length > BodyLimitFor(req));
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  BoundedSocketStream stream(sock, Millis(read_timeout_sec_, read_timeout_usec_),
                             Millis(write_timeout_sec_, write_timeout_usec_), max_body_bytes_);
  const auto idle_limit = std::chrono::seconds(keep_alive_timeout_sec_);
  bool served = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    // Waits for the next request in short slices, so that a stopping server is noticed.
    const auto idle_since = std::chrono::steady_clock::now();
    bool ready = stream.HasBufferedBytes();
    while (!ready && svr_sock_ != INVALID_SOCKET &&
           std::chrono::steady_clock::now() - idle_since < idle_limit)
      ready = WaitFor(sock, POLLIN, 50);
    if (!ready) break;

    stream.StartRequest();
    bool connection_closed = false, refused_body = false;
    served = process_request(stream, left == 1, connection_closed, [&](httplib::Request& req) {
      refused_body = DeclaresOversizedBody(req);
      stream.SetBodyLimit(BodyLimitFor(req));
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        stream.EndBodyWithHead();
      // Every reply is the whole representation: the library would cut a body to the requested
      // range yet keep status 200, which a cache then stores as the whole file.
      req.ranges.clear();
    });
    if (!served || connection_closed || refused_body || stream.ReadFailed()) break;
  }
  // The reply is on its way; the peer gets an orderly end rather than a reset that could
  // discard it, even when it was still sending a body nobody reads.
  ::shutdown(sock, SHUT_WR);
  char discard[4096];
  for (int i = 0; i < 16 && WaitFor(sock, POLLIN, 100); ++i)
    if (::recv(sock, discard, sizeof discard, 0) <= 0) break;
  ::close(sock);
  return served;
}

}  // namespace zc
