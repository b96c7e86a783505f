/*
 * Drives HTTP load at a server on the loopback interface and reports throughput and latency. Each
 * connection gets its own thread, which sends a request, waits for the full response and only then
 * sends the next, so at most one request is in flight per connection. Sockets are reused between
 * requests and reopened after a failure or an announced close. Threads record into their own
 * slots, and the results are merged once all have been joined.
 */
#include "http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zc::bench {

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Turns off Nagle's algorithm, so a small write is not held back waiting for an acknowledgement
  // and counted as server latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one response; returns false when the connection failed. Sets `closing` when the server
// announced it will close the connection.
bool ReadResponse(int fd, std::string& buf, bool& closing) {
  buf.clear();
  size_t header_end;
  char chunk[16384];
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  std::string headers = buf.substr(0, header_end);
  // Header names are case-insensitive, so a lowercased copy lets plain substring searches match;
  // buf keeps the original bytes.
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  closing = headers.find("connection: close") != std::string::npos;
  size_t length = 0;
  if (auto at = headers.find("content-length:"); at != std::string::npos)
    length = std::strtoull(headers.c_str() + at + 15, nullptr, 10);
  // The first reads may already hold part of the body, so the target is a total size: a header end
  // at 80 and a length of 20 need 104 bytes. Without a length header, the response ends at the
  // blank line.
  while (buf.size() < header_end + 4 + length) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string BuildRequest(const std::string& method, const std::string& path,
                         const std::string& body) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // A POST with an empty body still states Content-Length: 0.
  if (!body.empty() || method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n";
  return r + "\r\n" + body;
}

// The plan needs a positive seconds or requests_each; with neither, the workers have no stopping
// condition and the joins never return.
LoadResult RunLoad(int port, const LoadPlan& plan) {
  const int connections = plan.connections;
  std::atomic<bool> stop{false};
  // Sized before any thread starts and indexed by connection, so workers need no lock.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::vector<long long> errors(static_cast<size_t>(connections), 0);
  std::vector<long long> opened(static_cast<size_t>(connections), 0);
  std::vector<long long> non_2xx(static_cast<size_t>(connections), 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::string buf;
      int fd = -1;
      auto& lat = latencies[static_cast<size_t>(c)];
      lat.reserve(1 << 16);
      for (long long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        // Failed attempts also advance i, so this limits attempts, not successful responses.
        if (plan.requests_each > 0 && i >= plan.requests_each) break;
        const std::string request = plan.request(c, i);
        if (fd < 0) {
          fd = Connect(port);
          ++opened[static_cast<size_t>(c)];
          if (fd < 0) {
            ++errors[static_cast<size_t>(c)];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
        }
        // The clock starts after the request is built and the socket connected, so neither counts
        // as latency.
        const auto t0 = Clock::now();
        bool closing = false;
        if (!SendAll(fd, request) || !ReadResponse(fd, buf, closing)) {
          ++errors[static_cast<size_t>(c)];
          ::close(fd);
          fd = -1;
          continue;
        }
        lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // In "HTTP/1.1 200" the first status digit is at index 9. Such responses still count as
        // completed requests.
        if (buf.size() > 9 && buf[9] != '2') ++non_2xx[static_cast<size_t>(c)];
        if (closing) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }
  if (plan.seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(plan.seconds));
    stop = true;
  }
  // A worker sees stop only between requests, so the elapsed time below includes the last
  // responses.
  for (auto& t : threads) t.join();

  LoadResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (size_t c = 0; c < latencies.size(); ++c) {
    r.per_connection.push_back(static_cast<long long>(latencies[c].size()));
    r.errors += errors[c];
    r.connections_opened += opened[c];
    r.non_2xx += non_2xx[c];
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
  }
  r.requests = static_cast<long long>(all.size());
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // Percentiles are picked by index without interpolation: 1000 samples use indexes 500, 990 and
    // 999.
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    r.p999_ms = all[std::min(all.size() - 1, all.size() * 999 / 1000)];
    r.max_ms = all.back();
  }
  return r;
}

LoadResult RunLoad(int port, const std::string& request, int connections, double seconds) {
  LoadPlan plan;
  plan.connections = connections;
  plan.seconds = seconds;
  plan.requests_each = seconds > 0 ? 0 : 1;
  // Capturing by reference works because the call below joins its threads before returning.
  plan.request = [&request](int, long long) { return request; };
  return RunLoad(port, plan);
}

std::string Describe(const LoadResult& r) {
  // The minimum exposes a starved connection that the overall rate would hide.
  const long long fewest = r.per_connection.empty()
                               ? 0
                               : *std::min_element(r.per_connection.begin(), r.per_connection.end());
  char line[256];
  std::snprintf(line, sizeof line,
                "%9.0f req/s  p50 %.3f ms  p99 %.3f ms  p99.9 %.1f ms  max %.1f ms  errors %lld  "
                "non-2xx %lld  connects %lld  least-served connection %lld req",
                r.RequestsPerSecond(), r.p50_ms, r.p99_ms, r.p999_ms, r.max_ms, r.errors, r.non_2xx,
                r.connections_opened, fewest);
  return line;
}

}  // namespace zc::bench
