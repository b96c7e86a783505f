/*
 * Makes the program's outgoing HTTP calls with libcurl. Each public request fills a Call and a
 * Sink and gives them to a Transfer, which checks the address, performs one hop, and decides
 * itself whether to follow a redirect. The reply's bytes pass through the Sink, which enforces the
 * size limit. Cancellation is noticed between short waits on the network. A call that got an HTTP
 * reply counts as completed whatever its status, so callers must look at the status too; otherwise
 * the result's body carries the reason.
 */
#include "suite/core/outbound_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace zc {

namespace {

constexpr int kMaxRedirects = 5;
// How often a call in flight looks at the cancel flag while it waits on the network.
constexpr int kCancelPollMs = 10;
// Extra CA bundles are added to the system's certificates, which stay trusted.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

using Clock = std::chrono::steady_clock;

// The global set-up must run once before libcurl is used, and call_once makes threads that arrive
// together wait for it.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

void Append(HeaderList& list, const std::string& line) {
  // On failure libcurl returns null and leaves the old list intact, still owned by `list`.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  // Ownership is given up before reset(): for a list that already has entries, `grown` is the same
  // pointer, and reset() alone would free the list it had just stored.
  list.release();
  list.reset(grown);
}

// Refuses line breaks above all, which would let one value start a further header line. The loop
// variable is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative numbers below
// 0x20.
bool HasControlChar(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Capitals only, so callers upper-case the method first: "post" arrives here as "POST".
bool IsToken(const std::string& method) {
  if (method.empty()) return false;
  for (char c : method)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// Scheme, host and port (the scheme's default when the URL names none), lower-cased.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // With no flags set, a URL that names no scheme is refused instead of guessed at.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  Origin origin;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &origin.scheme}, {CURLUPART_HOST, &origin.host},
      {CURLUPART_PORT, &origin.port}};
  for (const auto& [part, out] : parts) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      return std::nullopt;
    }
    *out = LowerAscii(text);
    curl_free(text);
  }
  return origin;
}

// Expects the lower-cased host from OriginOf, where an IPv6 address keeps its brackets. The whole
// IPv4 block whose first byte is 127 counts; ntohl puts that byte on top before the shift.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 &&
         (ntohl(v4.s_addr) >> 24) == 127;
}

// https anywhere; plain http only to this machine (local stand-ins).
bool IsAllowedOrigin(const Origin& origin) {
  return origin.scheme == "https" || (origin.scheme == "http" && IsLoopbackHost(origin.host));
}

// Where a reply's bytes go: memory for API calls, a file for downloads. A redirect's own body is
// dropped by Restart before the next hop.
struct Sink {
  std::string* memory = nullptr;
  int fd = -1;
  uint64_t limit = 0;
  uint64_t written = 0;
  bool over_limit = false;

  // Runs before every hop, the first included, so whatever the file held is discarded. A
  // descriptor that cannot be truncated and rewound, such as a pipe, fails here before a request
  // is sent.
  bool Restart() {
    written = 0;
    if (memory) memory->clear();
    return fd < 0 || (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
  }

  bool Write(const char* data, size_t size) {
    // Reaching the limit exactly is allowed. With a limit of 10 and 8 bytes written, a piece of 2
    // is taken, but a piece of 3 is refused whole and ends the call.
    if (written + size > limit) {
      over_limit = true;
      return false;
    }
    written += size;
    if (memory) {
      memory->append(data, size);
      return true;
    }
    return WriteAll(fd, std::string_view(data, size));
  }
};

// Returning a count other than the one offered makes libcurl stop with a write error; ReasonText
// then uses `over_limit` to give the real cause.
size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  return static_cast<Sink*>(user)->Write(data, size * count) ? size * count : 0;
}

// Hands libcurl the next piece of a streamed body. A source that cannot give the bytes it
// promised aborts the call.
struct StreamReader {
  BodySource* source = nullptr;
  size_t offset = 0;
};

size_t ReadFromSource(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<StreamReader*>(user);
  // Zero tells libcurl that the body is complete, so it is returned only once every promised byte
  // has been handed over.
  if (reader->offset >= reader->source->Size()) return 0;
  try {
    std::string_view piece = reader->source->Read(reader->offset, size * count);
    if (piece.empty()) return CURL_READFUNC_ABORT;
    // A source may return more than was asked for; the cut keeps the copy inside libcurl's buffer.
    piece = piece.substr(0, size * count);
    std::memcpy(buffer, piece.data(), piece.size());
    reader->offset += piece.size();
    return piece.size();
  } catch (const std::exception&) {
    // The exception is stopped here because it must not unwind through libcurl's C code.
    return CURL_READFUNC_ABORT;
  }
}

// One call as the client makes it, hop by hop through the redirects it may follow.
struct Call {
  const OutboundHttp* client = nullptr;  // asked whether the calls were cancelled
  // Borrowed, like the other plain pointers here: what they point to must outlive the Transfer.
  // `body` must be set for any method that sends one without a stream.
  const std::vector<std::string>* connect_to = nullptr;
  const std::string* extra_ca_file = nullptr;
  std::string method;
  std::string url;
  const std::string* body = nullptr;  // sent unless the method is GET or HEAD
  BodySource* stream = nullptr;      // in place of `body`: read while sent, never replayed
  HeaderList headers;
  int limit_ms = 0;                  // on the whole call, unless it is a large transfer
  bool large_transfer = false;       // a connect limit and a low-speed limit in place of limit_ms
  bool follow_any_origin = false;  // downloads may move to a CDN; API calls stay on their origin
};

// `status` may be filled in although `completed` is false, for instance when a reply with status
// 200 grew past the limit, so `completed` has to be read first.
struct Outcome {
  bool completed = false;
  int status = 0;
  std::string error;  // why the call did not complete
};

std::string ReasonText(CURLcode code, const char* error_buffer, const Sink& sink) {
  // Tested first, since libcurl itself only knows that a write failed. The cancel text below also
  // covers a streamed body whose source gave up, because that ends with the same code.
  if (sink.over_limit) return "reply larger than " + std::to_string(sink.limit) + " bytes";
  if (code == CURLE_ABORTED_BY_CALLBACK) return "request cancelled";
  return error_buffer[0] ? error_buffer : curl_easy_strerror(code);
}

// Runs the call on one easy handle driven by a multi handle of its own, so the wait for the
// network can be cut into short polls that notice CancelAll within milliseconds.
class Transfer {
 public:
  Transfer(Call& call, Sink& sink) : call_(call), sink_(sink) {}

  Outcome Run() {
    Outcome out;
    const std::optional<Origin> first = OriginOf(call_.url);
    if (!first || !IsAllowedOrigin(*first)) {
      out.error = "only https addresses (or http to this machine) are allowed";
      return out;
    }
    char error_buffer[CURL_ERROR_SIZE];  // outlives the handle that writes into it
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                            curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                               curl_multi_cleanup);
    if (!easy || !multi) {
      out.error = "out of memory";
      return out;
    }
    HeaderList connect_to;
    for (const std::string& entry : *call_.connect_to) Append(connect_to, entry);
    // One deadline serves all the hops together: with a limit of 30000 ms and a first hop of 12000
    // ms, the next one gets 18000 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(call_.limit_ms);
    std::string url = call_.url;
    for (int hop = 0;; ++hop) {
      if (!sink_.Restart()) {
        out.error = "cannot write the reply";
        return out;
      }
      const long left_ms = call_.large_transfer ? 0
                                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - Clock::now()).count();
      // Has to be caught here, because libcurl takes a timeout of 0 to mean no limit at all.
      if (!call_.large_transfer && left_ms <= 0) {
        out.error = "request timed out";
        return out;
      }
      error_buffer[0] = '\0';
      Configure(easy.get(), url, left_ms, connect_to.get(), error_buffer);
      const CURLcode code = Perform(easy.get(), multi.get());
      long status = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      out.status = static_cast<int>(status);
      if (code != CURLE_OK) {
        out.error = ReasonText(code, error_buffer, sink_);
        return out;
      }
      const char* location = nullptr;
      // libcurl gives the redirect's target as an absolute URL although it does not follow it. The
      // text belongs to the handle, so it is copied into `url` before the handle is used again.
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
      const std::optional<Origin> next =
          location ? OriginOf(location) : std::optional<Origin>();
      // The same method, headers and body go out again on the next hop, so an API call may move
      // only within its first origin, which keeps an Authorization line from reaching another
      // host. A streamed body cannot be replayed and is never redirected. A redirect that is not
      // followed is returned to the caller as an ordinary reply.
      const bool follow = !call_.stream && status >= 300 && status < 400 && next && IsAllowedOrigin(*next) &&
                          (call_.follow_any_origin || *next == *first);
      if (!follow) {
        out.completed = sink_.written > 0 || status > 0;
        return out;
      }
      // Hops count from 0, so five redirects are followed and a sixth, in the reply to hop 5, is
      // an error.
      if (hop == kMaxRedirects) {
        out.error = "too many redirects";
        return out;
      }
      url = location;
    }
  }

 private:
  // limit_ms 0 for a large transfer: no limit on the whole call.
  void Configure(CURL* easy, const std::string& url, long limit_ms, curl_slist* connect_to,
                 char* error_buffer) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not go together with calls on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Run follows redirects itself, so that each new address passes the origin check first.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit_ms);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, call_.headers.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink_);
    // Lets libcurl refuse a reply that announces too great a length before its body is read; the
    // Sink still counts the bytes of those that announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink_.limit));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    if (!call_.extra_ca_file->empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, call_.extra_ca_file->c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemCaPath);
    }
    // Without an overall limit, a stalled transfer is ended by its speed: below the given bytes
    // per second for the given number of seconds, libcurl gives up.
    if (call_.large_transfer) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(OutboundHttp::kUploadConnectLimitMs));
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(OutboundHttp::kUploadLowSpeedBytes));
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(OutboundHttp::kUploadLowSpeedSeconds));
    }
    if (call_.stream) {
      reader_ = StreamReader{call_.stream, 0};
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call_.stream->Size()));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadFromSource);
      curl_easy_setopt(easy, CURLOPT_READDATA, &reader_);
      // Replaces only the method word of the request line; the body is still sent the way a POST
      // sends it.
      if (call_.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call_.method.c_str());
    } else if (call_.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (call_.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // An empty body still goes out as "Content-Length: 0" so the peer never waits for one.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(call_.body->size()));
      // libcurl does not copy the body, so it must live until the transfer ends. The size is set
      // separately, so zero bytes within it are sent too.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, call_.body->data());
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call_.method.c_str());
    }
  }

  CURLcode Perform(CURL* easy, CURLM* multi) {
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    for (;;) {
      // Looked at before the first step as well, so a client already cancelled sends nothing.
      if (call_.client->Cancelled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int queued = 0;
        const CURLMsg* message = curl_multi_info_read(multi, &queued);
        result = message && message->msg == CURLMSG_DONE ? message->data.result
                                                         : CURLE_RECV_ERROR;
        break;
      }
      // Returns as soon as the network has something to do, and otherwise after kCancelPollMs,
      // when the cancel flag is read again.
      curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
    }
    // Every way out of the loop comes through here: the handle must be detached before the next
    // hop can add it again.
    curl_multi_remove_handle(multi, easy);
    return result;
  }

  Call& call_;
  Sink& sink_;
  StreamReader reader_;
};

// Checks the call, adds the headers every request carries and runs it.
// The reply goes to memory, or to reply_fd when that is an open file.
HttpResult Send(Call& call, bool has_body, const std::string& content_type, const std::string& accept,
                const std::vector<std::string>& header_lines, const std::string& user_agent,
                int reply_fd = -1) {
  HttpResult result;
  // Everything the caller supplies for the request head is checked before any of it is used. A
  // refusal looks like a call that did not complete, with the reason in the body.
  bool refused = !IsToken(call.method) || HasControlChar(call.url) ||
                 HasControlChar(content_type) || HasControlChar(accept);
  for (const std::string& line : header_lines) refused = refused || HasControlChar(line);
  if (refused) {
    result.body = "request refused: a header or the address holds a control character";
    return result;
  }
  const bool sends_body = call.method != "GET" && call.method != "HEAD";
  if (!accept.empty()) Append(call.headers, "Accept: " + accept);
  Append(call.headers, "User-Agent: " + user_agent);
  for (const std::string& line : header_lines)
    if (!Trim(line).empty()) Append(call.headers, line);
  if (sends_body && has_body && !content_type.empty())
    Append(call.headers, "Content-Type: " + content_type);
  else if (sends_body)
    Append(call.headers, "Content-Type:");  // no form type of libcurl's own
  Append(call.headers, "Expect:");  // the body goes at once, without a 100-continue wait

  Sink sink = reply_fd >= 0 ? Sink{.fd = reply_fd, .limit = OutboundHttp::kMaxDownloadBytes}
                            : Sink{.memory = &result.body, .limit = OutboundHttp::kMaxResponseBytes};
  const Outcome outcome = Transfer(call, sink).Run();
  result.completed = outcome.completed;
  result.status = outcome.status;
  // Replaces any part of the reply already collected, so a result that did not complete never
  // passes off half a body as a whole one.
  if (!outcome.completed) result.body = outcome.error;
  return result;
}

}  // namespace

OutboundHttp::OutboundHttp() {
  InitCurlOnce();
  if (const char* list = std::getenv("QUORVI_TEST_CONNECT_TO")) {
    std::string text = list;
    size_t start = 0;
    // Splits at commas and skips blank entries: "a,,b" gives a and b. Using <= lets the last piece
    // through, and the step past the end then stops the loop, for an empty text too.
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string entry = Trim(std::string_view(text).substr(start, end - start));
      if (!entry.empty()) connect_to_.push_back(entry);
      start = end + 1;
    }
  }
  if (const char* file = std::getenv("QUORVI_TEST_CA_FILE")) extra_ca_file_ = file;
}

HttpResult OutboundHttp::HttpRequest(const std::string& method, const std::string& url,
                                     const std::string& body, const std::string& content_type,
                                     const std::string& accept,
                                     const std::vector<std::string>& header_lines) {
  Call call{.client = this, .connect_to = &connect_to_, .extra_ca_file = &extra_ca_file_,
            .method = UpperAscii(method), .url = url, .body = &body,
            .limit_ms = request_limit_ms_};
  return Send(call, !body.empty(), content_type, accept, header_lines, UserAgent());
}

HttpResult OutboundHttp::StreamRequest(const std::string& method, const std::string& url,
                                       BodySource& body, const std::string& content_type,
                                       const std::string& accept) {
  const std::string no_body;
  // No time limit is set on the whole, since the length of an upload depends on its size.
  // `no_body` only keeps the `body` pointer valid.
  Call call{.client = this, .connect_to = &connect_to_, .extra_ca_file = &extra_ca_file_,
            .method = UpperAscii(method), .url = url, .body = &no_body, .stream = &body,
            .large_transfer = true};
  // Refused because Configure sends a stream whatever the method is.
  if (call.method == "GET" || call.method == "HEAD") {
    HttpResult refused;
    refused.body = "request refused: a streamed body needs a method that sends one";
    return refused;
  }
  return Send(call, body.Size() > 0, content_type, accept, {}, UserAgent());
}

HttpResult OutboundHttp::HttpRequestToFile(const std::string& method, const std::string& url,
                                           const std::string& body, const std::string& content_type,
                                           const std::string& accept, int reply_fd) {
  // The descriptor stays the caller's to close. The body of an error reply is written to it as
  // well, so the status must be checked before the file is used.
  Call call{.client = this, .connect_to = &connect_to_, .extra_ca_file = &extra_ca_file_,
            .method = UpperAscii(method), .url = url, .body = &body, .large_transfer = true};
  return Send(call, !body.empty(), content_type, accept, {}, UserAgent(), reply_fd);
}

bool OutboundHttp::HttpJson(const std::string& method, const std::string& url,
                            const std::string& body, std::string* response) {
  // `response` receives the body even when the answer is false, then holding the server's error
  // text or the reason for the failure. A success status with an empty body also counts as false.
  HttpResult result = HttpRequest(method, url, body, "application/json", "application/json");
  *response = std::move(result.body);
  // An error status is a failure even with a body: a vendor answering 503 has not taken the
  // report or the ticket.
  return result.completed && result.status >= 200 && result.status < 300 && !response->empty();
}

bool OutboundHttp::DownloadFile(const std::string& url, const std::string& destination,
                                uint64_t max_bytes) {
  // Needed here because this path does not go through Send, which makes the check for the other
  // calls.
  if (HasControlChar(url)) return false;
  // Beside the destination, so the rename into place stays on one file system.
  std::string temp = destination + ".part-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  const std::string no_body;
  Call call{.client = this, .connect_to = &connect_to_, .extra_ca_file = &extra_ca_file_,
            .method = "GET", .url = url, .body = &no_body, .limit_ms = download_limit_ms_,
            .follow_any_origin = true};
  Append(call.headers, "User-Agent: " + UserAgent());
  Sink sink{.fd = fd, .limit = max_bytes};
  const Outcome outcome = Transfer(call, sink).Run();
  bool written = outcome.completed && outcome.status >= 200 && outcome.status < 300 &&
                 ::fsync(fd) == 0;
  // close() stands first so that it runs even after a failed download, and its own failure also
  // keeps the file from being put in place.
  written = ::close(fd) == 0 && written;
  // The destination changes only at this rename; until then a failure leaves any earlier file as
  // it was.
  if (written && std::rename(temp.c_str(), destination.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// Has no effect on StreamRequest or HttpRequestToFile, which run without an overall limit.
void OutboundHttp::SetTimeLimitsForTest(int request_ms, int download_ms) {
  request_limit_ms_ = request_ms;
  download_limit_ms_ = download_ms;
}

std::string OutboundHttp::UserAgent() const {
  return std::string("QuorviSuite/") + kSuiteVersion + " (" + kPlatformName + ")";
}

std::string UrlOrigin(const std::string& url) {
  const std::optional<Origin> origin = OriginOf(url);
  return origin ? origin->scheme + "://" + origin->host + ":" + origin->port : "";
}

// The same test that Transfer makes before its first hop, for callers that want the answer without
// making a call.
bool IsOutboundUrlAllowed(const std::string& url) {
  const std::optional<Origin> origin = OriginOf(url);
  return origin && IsAllowedOrigin(*origin);
}

// Reads in pieces, so the size of the file does not matter for memory. An empty text means
// failure; an empty file still has a proper digest of 64 hex digits.
std::string FileSha256Hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has failed in nothing and is tried again. Below, 0 is the
    // regular end of the file and a negative count a real error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::string();
  return LowerHex(digest, length);
}

}  // namespace zc
