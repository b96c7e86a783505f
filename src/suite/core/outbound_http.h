// OutboundHttp: every HTTPS request the suite makes (vendor service, messaging and payment
// providers, cloud copies), made in-process with libcurl. Owned by the suite manager; safe from
// any thread, each call blocking only its caller. CancelAll ends the calls in flight at once and
// makes every later call fail, so shutdown never waits on a stalled peer.
//
// Rules every call keeps: https only, plain http only to loopback addresses (local stand-ins);
// the body is sent byte for byte; header values holding CR, LF or another control character are
// refused; redirects are followed only within the same origin; a response body larger than the
// cap fails the call. No request or response content is ever logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "api/api_reply.h"

namespace zc {

inline constexpr const char* kSuiteVersion = "1.2.0";
inline constexpr const char* kPlatformName = "linux64";

struct HttpResult {
  bool completed = false;  // a reply arrived and was read whole (whatever its status)
  int status = 0;          // the HTTP status, 0 when none was read
  std::string body;        // the reply's bytes; on failure, a short description of the error
};

class OutboundHttp {
 public:
  static constexpr int kRequestLimitMs = 16000;
  static constexpr int kDownloadLimitMs = 120000;
  static constexpr size_t kMaxResponseBytes = 64u << 20;
  // A download lands on disk, not in memory; this only stops a peer from filling the disk.
  static constexpr uint64_t kMaxDownloadBytes = uint64_t{1} << 30;
  // A streamed upload has no limit on its whole length (a large archive on a slow line may take
  // long); it ends when connecting takes longer than this, or when fewer than kUploadLowSpeedBytes
  // a second move for kUploadLowSpeedSeconds, waiting for the reply included.
  static constexpr int kUploadConnectLimitMs = 15000;
  static constexpr int kUploadLowSpeedBytes = 1024;
  static constexpr int kUploadLowSpeedSeconds = 60;

  // Reads the test hooks QUORVI_TEST_CONNECT_TO (comma-separated HOST:PORT:ADDRESS:PORT2
  // entries handed to the connection layer) and QUORVI_TEST_CA_FILE (an extra CA bundle).
  OutboundHttp();
  OutboundHttp(const OutboundHttp&) = delete;
  OutboundHttp& operator=(const OutboundHttp&) = delete;

  // One request. Sends "Accept: <accept>" when accept is not empty, the suite's User-Agent, the
  // header lines not blank (unchanged, in order), and, for a method other than GET with a body
  // that is not empty, "Content-Type: <content_type>" (when not empty) and the body bytes.
  // HTTP error statuses complete with their status and body.
  HttpResult HttpRequest(const std::string& method, const std::string& url,
                         const std::string& body, const std::string& content_type,
                         const std::string& accept,
                         const std::vector<std::string>& header_lines = {});
  // The same for a body read from `body` while it is sent (its Size known beforehand, its Read
  // called with rising offsets), so that it is never held whole. Redirects are not followed, and
  // the upload limits above replace the request limit.
  HttpResult StreamRequest(const std::string& method, const std::string& url, BodySource& body,
                           const std::string& content_type, const std::string& accept);
  // The same as HttpRequest with the reply's bytes written to the open file reply_fd (up to
  // 1 GiB) instead of the result's body, under the upload limits: a large download.
  HttpResult HttpRequestToFile(const std::string& method, const std::string& url,
                               const std::string& body, const std::string& content_type,
                               const std::string& accept, int reply_fd);
  // A JSON request and reply: true with the reply's body when the call completed with a 2xx
  // status and the body is not empty.
  bool HttpJson(const std::string& method, const std::string& url, const std::string& body,
                std::string* response);
  // Fetches url into destination (replaced only by a complete 2xx reply of at most max_bytes;
  // redirects to any https origin followed). True when the file was written.
  bool DownloadFile(const std::string& url, const std::string& destination,
                    uint64_t max_bytes = kMaxDownloadBytes);

  // Ends the calls in flight and fails every later one. Safe to call more than once.
  void CancelAll() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }

  // Shorter limits for tests of slow peers.
  void SetTimeLimitsForTest(int request_ms, int download_ms);

  std::string UserAgent() const;  // "QuorviSuite/1.2.0 (linux64)"

 private:
  std::vector<std::string> connect_to_;
  std::string extra_ca_file_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> request_limit_ms_{kRequestLimitMs};
  std::atomic<int> download_limit_ms_{kDownloadLimitMs};
};

// Where a URL sends what it is given: "scheme://host:port" in lower case, with the scheme's
// default port when the URL names none; empty when it does not parse.
std::string UrlOrigin(const std::string& url);
// Whether a call to the URL may go out: https anywhere, plain http only to this machine's
// loopback addresses (local stand-ins).
bool IsOutboundUrlAllowed(const std::string& url);

// The file's SHA-256 as 64 lower-case hexadecimal digits; empty when it cannot be read.
std::string FileSha256Hex(const std::string& path);

}  // namespace zc
