/*
 * Opens a new loopback connection for each exchange, sends the bytes unaltered and gathers the
 * reply until it is complete, the peer closes or a receive waits five seconds in vain. RawStatus
 * runs the same exchange and keeps only the status code.
 */
#include "support/raw_http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace zc::testing {

std::string RawExchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    reply.append(buf, static_cast<size_t>(n));
    // With the blank line at offset 100 and a Content-Length of 20, the reply is complete at 100 +
    // 4 + 20 = 124 bytes. Without that header the loop goes on until close or timeout.
    const size_t end = reply.find("\r\n\r\n");
    const size_t length_at = reply.find("Content-Length: ");
    if (end != std::string::npos && length_at != std::string::npos &&
        reply.size() >= end + 4 + std::stoul(reply.substr(length_at + 16)))
      break;
  }
  ::close(fd);
  return reply;
}

int RawStatus(int port, const std::string& request) {
  const std::string reply = RawExchange(port, request);
  return reply.size() < 12 ? 0 : std::atoi(reply.c_str() + 9);  // "HTTP/1.1 NNN"
}

}  // namespace zc::testing
