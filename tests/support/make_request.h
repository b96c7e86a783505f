// A request as a connection thread builds it, for tests that hand it straight to the suite's
// dispatcher or another hook.
#pragma once

#include <string>
#include <utility>

#include "api/api_request.h"

namespace zc::testing {

inline ApiRequest MakeRequest(std::string method, std::string path, std::string body = "",
                              std::string client = "127.0.0.1", std::string query = "") {
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.query = std::move(query);
  request.body = std::move(body);
  request.client_address = std::move(client);
  return request;
}

}  // namespace zc::testing
