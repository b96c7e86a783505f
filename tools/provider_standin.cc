// provider-standin: a local stand-in for the messaging providers (MSpace, Africa's Talking,
// Twilio, Vonage, ClickSend, Resend, SendGrid, Brevo, Mailgun, Postmark, the Graph API,
// UltraMsg), for tests and demos. Every request to any path is recorded exactly as it arrived
// and answered with the one reply set by the test. Options, ports and the record's format: see
// standin_server.h; start it with a --tls-name for each provider host the client is sent to.
//
// Control routes for tests (never recorded):
//   GET  /_standin/requests  the record
//   POST /_standin/reset     forgets the record and restores the default reply
//   POST /_standin/mode      any of {"status":N}, {"content_type":"..."}, {"body":"..."} (the
//                            reply to every call), {"stall_ms":N} (hold every call N ms first)
//
// The default reply, 200 {"message":[{"status":111}]}, is a success for every provider: MSpace
// reads status 111 as a recipient accepted, the others look at the HTTP status alone.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "standin_server.h"

namespace {

using standin::Json;

constexpr const char* kDefaultBody = R"({"message":[{"status":111}]})";

class ProviderState {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.Clear();
    status_ = 200;
    content_type_ = standin::kJsonType;
    body_ = kDefaultBody;
    stall_ms_ = 0;
  }

  void SetMode(const Json& mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode.contains("status")) status_ = mode["status"].get<int>();
    if (mode.contains("content_type")) content_type_ = mode["content_type"].get<std::string>();
    if (mode.contains("body")) body_ = mode["body"].get<std::string>();
    if (mode.contains("stall_ms")) stall_ms_ = mode["stall_ms"].get<int>();
  }

  // Records the call, holds it for the stall time (cut short by the shutdown), answers it.
  void Answer(const httplib::Request& req, httplib::Response& res) {
    log_.Record(req);
    std::unique_lock<std::mutex> lock(mutex_);
    stall_wake_.wait_for(lock, std::chrono::milliseconds(stall_ms_), [] { return standin::Stopping(); });
    res.status = status_;
    res.set_content(body_, content_type_);
  }

  std::string RecordJson() { return log_.Text(); }
  void WakeStalledCalls() { stall_wake_.notify_all(); }

 private:
  standin::RequestLog log_;
  std::mutex mutex_;
  std::condition_variable stall_wake_;
  int status_ = 200;
  std::string content_type_ = standin::kJsonType;
  std::string body_ = kDefaultBody;
  int stall_ms_ = 0;
};

void AddRoutes(httplib::Server& server, ProviderState& state) {
  using Request = httplib::Request;
  using Response = httplib::Response;
  server.Get("/_standin/requests", [&state](const Request&, Response& res) {
    res.set_content(state.RecordJson(), standin::kJsonType);
  });
  server.Post("/_standin/reset", [&state](const Request&, Response& res) {
    state.Reset();
    standin::ReplyJson(res, 200, {{"ok", true}});
  });
  server.Post("/_standin/mode", [&state](const Request& req, Response& res) {
    try {
      state.SetMode(Json::parse(req.body));
      standin::ReplyJson(res, 200, {{"ok", true}});
    } catch (const Json::exception& e) {
      standin::ReplyJson(res, 400, {{"ok", false}, {"error", e.what()}});
    }
  });
  const auto answer = [&state](const Request& req, Response& res) { state.Answer(req, res); };
  server.Get(".*", answer);
  server.Post(".*", answer);
  server.Put(".*", answer);
  server.Patch(".*", answer);
  server.Delete(".*", answer);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ProviderState state;
    return standin::Run(
        "provider-standin", standin::ParseOptions(argc, argv),
        [&state](httplib::Server& server) { AddRoutes(server, state); },
        [&state] { state.WakeStalledCalls(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "provider-standin: %s\n", e.what());
    return 2;
  }
}
