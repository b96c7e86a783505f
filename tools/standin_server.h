// The recording server shared by the stand-ins for outside services (vendor-standin,
// provider-standin): HTTP and, with --tls-port, HTTPS with a self-signed certificate made at
// start; every request is served on a thread of its own and can be recorded exactly as it
// arrived (the request line and header lines in their order, the body bytes).
//
//   <standin> [--port N] [--tls-port N --ca-out FILE] [--tls-name HOST]... [--ports-out FILE]
//
// Port 0 picks a free port; the ports bound are written to --ports-out as "http=N" and "https=N"
// lines once both listen. The certificate is valid for localhost, 127.0.0.1 and each --tls-name,
// and is written to --ca-out as PEM for the client to trust. SIGTERM or SIGINT ends it cleanly.
//
// The record, as GET /_standin/requests answers it:
//   {"requests":[{"method","path","query","headers":[[name,value]...],"body","body_base64"}...]}
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin {

using Json = nlohmann::ordered_json;

inline constexpr const char* kJsonType = "application/json";

struct Options {
  int port = 0;
  int tls_port = -1;  // no HTTPS unless given
  std::string ca_out;
  std::string ports_out;
  std::vector<std::string> tls_names;
};

// Raises std::runtime_error on an unknown or incomplete option.
Options ParseOptions(int argc, char** argv);

// Whether the stand-in is shutting down; long waits end when it is.
bool Stopping();

// The requests recorded so far, oldest first. Safe from any thread.
class RequestLog {
 public:
  // Records the request being served on the calling thread as it arrived.
  void Record(const httplib::Request& req);
  // {"requests":[...]} as text.
  std::string Text();
  void Clear();

 private:
  std::mutex mutex_;
  Json requests_ = Json::array();
};

void ReplyJson(httplib::Response& res, int status, const Json& body);

// Serves until SIGTERM or SIGINT: binds the ports of `options`, adds the routes to each server,
// writes the ports file, then on the signal calls `on_stop` (to wake held calls) and stops.
// `name` prefixes the line printed once it listens.
int Run(const char* name, const Options& options,
        const std::function<void(httplib::Server&)>& add_routes,
        const std::function<void()>& on_stop);

}  // namespace standin
