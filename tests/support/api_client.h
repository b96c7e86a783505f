// JSON calls to a running server for HTTP-level tests.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zc::testing {

struct ApiResult {
  int status = 0;        // 0 when the request failed
  std::string body;
  httplib::Headers headers;
  nlohmann::ordered_json json;  // the parsed body (null when it is not JSON)
};

class ApiClient {
 public:
  explicit ApiClient(int port);
  ApiResult Get(const std::string& path_and_query);
  ApiResult Post(const std::string& path, const std::string& body);
  ApiResult Post(const std::string& path, const char* body) { return Post(path, std::string(body)); }
  ApiResult Post(const std::string& path, const nlohmann::ordered_json& body) {
    return Post(path, body.dump());
  }

 private:
  httplib::Client client_;
};

}  // namespace zc::testing
