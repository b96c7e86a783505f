#include "suite/core/outbound_http.h"

namespace zc {

OutboundHttp::OutboundHttp() = default;

HttpResult OutboundHttp::HttpRequest(const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&,
                                     const std::vector<std::string>&) {
  return {false, 0, "not available"};
}

bool OutboundHttp::HttpJson(const std::string& method, const std::string& url,
                            const std::string& body, std::string* response) {
  HttpResult r = HttpRequest(method, url, body, "application/json", "application/json");
  *response = r.body;
  return r.completed && !r.body.empty();
}

bool OutboundHttp::DownloadFile(const std::string&, const std::string&) { return false; }

std::string FileSha256Hex(const std::string&) { return ""; }

}  // namespace zc
