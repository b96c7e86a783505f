/*
 * Sends GET and JSON POST calls to a server on the loopback address and turns each reply into a
 * plain ApiResult.
 */
#include "support/api_client.h"

namespace zc::testing {

namespace {
ApiResult ToResult(const httplib::Result& res) {
  ApiResult r;
  if (!res) return r;
  r.status = res->status;
  r.body = res->body;
  r.headers = res->headers;
  // With exceptions off, a body that is not JSON comes back as a discarded value, which the next
  // line turns into null.
  r.json = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (r.json.is_discarded()) r.json = nullptr;
  return r;
}
}  // namespace

ApiClient::ApiClient(int port) : client_("127.0.0.1", port) {
  client_.set_connection_timeout(5);
  client_.set_read_timeout(60);
  client_.set_keep_alive(true);
}

ApiResult ApiClient::Get(const std::string& path_and_query) {
  return ToResult(client_.Get(path_and_query.c_str()));
}

ApiResult ApiClient::Post(const std::string& path, const std::string& body) {
  return ToResult(client_.Post(path.c_str(), body, "application/json"));
}

}  // namespace zc::testing
