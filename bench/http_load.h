// A small HTTP/1.1 load generator: keep-alive connections over plain sockets, each sending the
// same request back to back, with per-request latencies. Used by the HTTP benchmarks.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zc::bench {

struct LoadResult {
  long long requests = 0;
  long long errors = 0;        // failed connections, sends or reads
  long long non_2xx = 0;       // replies with a status of 300 or more
  long long connections_opened = 0;
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0, p999_ms = 0, max_ms = 0;
  std::vector<long long> per_connection;  // requests completed by each connection
  double RequestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
};

// The raw request text for method and path (with an optional JSON body).
std::string BuildRequest(const std::string& method, const std::string& path,
                         const std::string& body = "");

struct LoadPlan {
  int connections = 16;
  // Either run for this many seconds, or until each connection has sent requests_each requests.
  double seconds = 0;
  long long requests_each = 0;
  // The raw request a connection sends as its i-th request.
  std::function<std::string(int connection, long long i)> request;
};

// Runs the plan's clients against 127.0.0.1:port. A client reconnects when the server closes
// its connection.
LoadResult RunLoad(int port, const LoadPlan& plan);
// The same request over and over for the given time.
LoadResult RunLoad(int port, const std::string& request, int connections, double seconds);

// Formats a one-line summary.
std::string Describe(const LoadResult& r);

}  // namespace zc::bench
