#include "suite/core/outbound_http.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/standin_process.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::VendorStandinProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "QuorviSuite/1.2.0 (linux64)";
// The .test domain is reserved and not in public DNS, so this name leads somewhere only through
// the connect-to hook.
constexpr const char* kMadeUpHost = "api.vendor-standin.test";

// Sets an environment variable for the life of the object (the client reads its hooks when
// constructed).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // Leaves the variable unset, whatever it held before.
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object. The callers pass literals.
  const char* name_;
};

// Based on the steady clock, so a change of the system time cannot upset the limits checked with
// it. Fractions of a millisecond are cut off.
long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A file that cannot be opened gives empty text, which the marker searches below rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// EVP_DecodeBlock gives three bytes for every four characters and counts padding as zero bytes, so
// the padding has to be cut off. For "YQ==" it returns 3, the padding is 2, and the one byte "a"
// remains.
std::string Base64Decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // For empty text find_last_not_of returns npos, and the unsigned arithmetic wraps round to a
  // padding of 0.
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(n) - padding);
  return bytes;
}

// Each recorded header is a name and value pair. A vector keeps order and repeats, both of which a
// map would lose.
std::vector<std::pair<std::string, std::string>> HeadersOf(const json& record) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const json& h : record["headers"]) headers.emplace_back(h[0], h[1]);
  return headers;
}

class OutboundHttpTest : public ::testing::Test {
 protected:
  std::string Url(const std::string& path) const { return standin_.HttpBaseUrl() + path; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(standin_.http_port()); }

  VendorStandinProcess standin_{{kMadeUpHost}};
};

// The fields up to header_lines are the arguments of the call; the rest is what the server must
// record.
struct WireCase {
  const char* name;
  std::string method;
  std::string body;
  std::string content_type;
  std::string accept;
  std::vector<std::string> header_lines;
  // What the stand-in must see after the Host line, and the body bytes.
  std::string sent_method;
  // Host is left out because the port is known only at run time. The loop puts it in front before
  // comparing.
  std::vector<std::pair<std::string, std::string>> headers_after_host;
  std::string sent_body;
};

TEST_F(OutboundHttpTest, SendsTheRequestLineHeadersInOrderAndTheExactBodyBytes) {
  std::string binary;  // every byte value, CR LF and NUL included
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // 2 << 20 is 2097152, the Content-Length expected for this body.
  const std::string large(2 << 20, 'q');
  const std::vector<WireCase> cases = {
      {"json post with extra headers, blank ones skipped", "POST", R"({"a":1})",
       "application/json", "application/json",
       {"X-One: 1", "", "   ", "Authorization: Bearer t0k"},
       "POST",
       {{"Accept", "application/json"}, {"User-Agent", kUserAgent}, {"X-One", "1"},
        {"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"},
        {"Content-Length", "7"}},
       R"({"a":1})"},
      {"lines without a final newline stay as given", "post", "line one\nline two",
       "text/plain", "", {},
       "POST",
       {{"Accept", "*/*"}, {"User-Agent", kUserAgent}, {"Content-Type", "text/plain"},
        {"Content-Length", "17"}},
       "line one\nline two"},
      {"binary body", "PUT", binary, "application/octet-stream", "", {},
       "PUT",
       {{"Accept", "*/*"}, {"User-Agent", kUserAgent},
        {"Content-Type", "application/octet-stream"}, {"Content-Length", "256"}},
       binary},
      {"a large body goes at once, without waiting for a 100-continue", "POST", large, "",
       "", {},
       "POST", {{"Accept", "*/*"}, {"User-Agent", kUserAgent}, {"Content-Length", "2097152"}},
       large},
      {"GET sends no body even when given one", "GET", "ignored", "text/plain",
       "application/json", {},
       "GET", {{"Accept", "application/json"}, {"User-Agent", kUserAgent}}, ""},
      {"empty POST: no content type, an announced empty body", "POST", "",
       "application/json", "", {},
       "POST", {{"Accept", "*/*"}, {"User-Agent", kUserAgent}, {"Content-Length", "0"}}, ""},
  };
  OutboundHttp http;
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record, so that the single request found below belongs to this case.
    standin_.Reset();
    // The query ends in a bare "y" without a value, which must arrive unchanged.
    const HttpResult result = http.HttpRequest(c.method, Url("/api/suite/error-report?x=1&y"),
                                               c.body, c.content_type, c.accept, c.header_lines);
    const json requests = standin_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& got = requests[0];
    EXPECT_EQ(got["method"], c.sent_method);
    EXPECT_EQ(got["path"], "/api/suite/error-report");
    EXPECT_EQ(got["query"], "x=1&y");
    auto expected = c.headers_after_host;
    expected.insert(expected.begin(), {"Host", Host()});
    EXPECT_EQ(HeadersOf(got), expected);
    EXPECT_EQ(Base64Decode(got["body_base64"]), c.sent_body);
    EXPECT_TRUE(result.completed);  // a reply of any status
  }
}

// For HttpRequest, completed means that a reply arrived, and the status is reported beside it.
// HttpJson folds the status into its result, so a 503 gives false although the reply was received.
TEST_F(OutboundHttpTest, ErrorStatusesCompleteWithTheirStatusAndBody) {
  OutboundHttp http;
  const HttpResult missing = http.HttpRequest(
      "POST", Url("/api/suite/zarvo-coop/cloud-backup/download/BK-9"), R"({"vault_proof":"p"})",
      "application/json", "application/json");
  EXPECT_TRUE(missing.completed);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body)["error"], "Backup not found.");

  standin_.SetMode({{"down", true}});
  std::string body;
  EXPECT_FALSE(http.HttpJson("POST", Url("/api/suite/support-ticket"), "{}", &body));  // 503
  EXPECT_EQ(json::parse(body)["ok"], false);  // the reply is still handed back
  const HttpResult down =
      http.HttpRequest("POST", Url("/api/suite/support-ticket"), "{}", "application/json", "");
  EXPECT_EQ(down.status, 503);
}

TEST_F(OutboundHttpTest, RefusesUnsafeRequestsWithoutConnecting) {
  // Routed to the stand-in, so any connection made would show in its record.
  ScopedEnv route("QUORVI_TEST_CONNECT_TO",
                  std::string(kMadeUpHost) + ":80:127.0.0.1:" +
                      std::to_string(standin_.http_port()));
  struct Case {
    const char* name;
    std::string method, url, content_type, accept;
    std::vector<std::string> headers;
  };
  // A valid loopback address, so in the cases that use it unchanged only the method, header or
  // type can cause the refusal.
  const std::string ok_url = Url("/api/suite/error-report");
  // Plain http is refused for a host that is not loopback, and other schemes or none at all are
  // refused too. A line break in a header, type or URL would let a caller add header lines of its
  // own, here X-Injected.
  const std::vector<Case> cases = {
      {"plain http to another host", "POST", std::string("http://") + kMadeUpHost + "/x", "", "",
       {}},
      {"ftp", "GET", "ftp://127.0.0.1:" + std::to_string(standin_.http_port()) + "/", "", "", {}},
      {"no scheme", "GET", "127.0.0.1/", "", "", {}},
      {"CR LF in a header line", "POST", ok_url, "", "", {"X-A: 1\r\nX-Injected: 2"}},
      {"LF in a header line", "POST", ok_url, "", "", {"X-A: 1\nX-Injected: 2"}},
      {"other control char", "POST", ok_url, "", "", {"X-A: \x01"}},
      {"control char in the accepted type", "POST", ok_url, "", "a/b\r\nX: 1", {}},
      {"control char in the content type", "POST", ok_url, "a/b\nX: 1", "", {}},
      {"space in the method", "PO ST", ok_url, "", "", {}},
      {"CR LF in the URL", "GET", ok_url + "\r\nX-Injected: 1", "", "", {}},
  };
  // Constructed after route, because the hook is read in the constructor.
  OutboundHttp http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult result =
        http.HttpRequest(c.method, c.url, "{}", c.content_type, c.accept, c.headers);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.status, 0);
    // The body of a refused call carries an explanation. It must not repeat the request body, for
    // which "{}" stands here.
    EXPECT_FALSE(result.body.empty());
    EXPECT_EQ(result.body.find("{}"), std::string::npos);
  }
  // Downloads follow the same rule on plain http. The empty record afterwards covers this call and
  // all the cases above.
  EXPECT_FALSE(http.DownloadFile(std::string("http://") + kMadeUpHost + "/downloads/u.bin",
                                 standin_.dir() + "u.bin"));
  EXPECT_TRUE(standin_.Requests().empty());

  const std::string port = std::to_string(standin_.http_port());
  for (const std::string& loopback : {"http://localhost:" + port, "http://127.1:" + port}) {
    SCOPED_TRACE(loopback);
    EXPECT_TRUE(http.HttpRequest("POST", loopback + "/api/suite/error-report", "{}",
                                 "application/json", "").completed);
  }
}

TEST_F(OutboundHttpTest, HttpsTrustsTheExtraCaBesideTheSystemStore) {
  const std::string url = standin_.HttpsBaseUrl() + "/api/suite/support-ticket";
  std::string body;
  {
    // Built before the CA variable is set, so this client knows only the system's certificates.
    OutboundHttp without_ca;  // the stand-in's certificate is not trusted by the system
    EXPECT_FALSE(without_ca.HttpJson("POST", url, "{}", &body));
  }
  // Has to come before the second client, which picks up the extra CA when constructed.
  ScopedEnv ca("QUORVI_TEST_CA_FILE", standin_.ca_file());
  OutboundHttp http;
  ASSERT_TRUE(http.HttpJson("POST", url, R"({"name":"Wanjiru"})", &body)) << body;
  EXPECT_EQ(json::parse(body)["ticket_ref"], "TCK-1");
  const json requests = standin_.Requests();
  ASSERT_EQ(requests.size(), 1u);  // the refused handshake sent no request
  EXPECT_EQ(requests[0]["body"], R"({"name":"Wanjiru"})");
}

TEST_F(OutboundHttpTest, ConnectToRoutesABuiltInHostKeepingItsNameAndTls) {
  const std::string port = std::to_string(standin_.https_port());
  ScopedEnv ca("QUORVI_TEST_CA_FILE", standin_.ca_file());
  // Each entry reads host:port:target:target port, and commas separate entries. The blanks before
  // both entries check that such space is tolerated.
  ScopedEnv route("QUORVI_TEST_CONNECT_TO", std::string(" ") + kMadeUpHost +
                                                ":443:127.0.0.1:" + port +
                                                ", other.vendor.test:443:127.0.0.1:" + port);
  OutboundHttp http;
  std::string body;
  ASSERT_TRUE(http.HttpJson("POST", std::string("https://") + kMadeUpHost +
                                        "/api/suite/error-report",
                            "{}", &body))
      << body;
  const json requests = standin_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The Host header keeps the requested name, with no trace of the loopback address or port really
  // connected to. Port 443 is the default for https and so is not shown.
  EXPECT_EQ(HeadersOf(requests[0])[0], std::make_pair(std::string("Host"),
                                                      std::string(kMadeUpHost)));
  // The certificate does not name the other host: the name is still checked.
  EXPECT_FALSE(http.HttpJson("POST", "https://other.vendor.test/api/suite/error-report", "{}",
                             &body));
  // The count stays at 1: the name mismatch ends the handshake before any request is sent.
  EXPECT_EQ(standin_.Requests().size(), 1u);
}

TEST_F(OutboundHttpTest, RedirectsStayOnTheirOriginExceptForDownloads) {
  ScopedEnv ca("QUORVI_TEST_CA_FILE", standin_.ca_file());
  OutboundHttp http;
  // Same server, but another scheme and port, and therefore another origin.
  const std::string https_manifest =
      standin_.HttpsBaseUrl() + "/api/suite/zarvo-coop/update-manifest";

  // The target is a path on the same origin, so the redirect is followed and the caller sees the
  // final 200.
  const HttpResult same = http.HttpRequest(
      "GET", Url("/redirect?to=/api/suite/zarvo-coop/update-manifest"), "", "", "");
  EXPECT_TRUE(same.completed);
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(json::parse(same.body)["latest_version"], "1.2.0");

  standin_.Reset();
  // Across origins the 302 itself is handed back as a completed reply. The record covers the https
  // side too, so one request means that the target was not contacted.
  const HttpResult other = http.HttpRequest("GET", Url("/redirect?to=" + https_manifest), "",
                                            "", "");
  EXPECT_TRUE(other.completed);
  EXPECT_EQ(other.status, 302);
  EXPECT_EQ(standin_.Requests().size(), 1u);

  standin_.SetMode({{"download_body", "new build"}});
  TempDir dir;
  // The same move from http to https is followed for a download. The extra CA set at the top is
  // needed for this second step.
  ASSERT_TRUE(http.DownloadFile(
      Url("/redirect?to=" + standin_.HttpsBaseUrl() + "/downloads/u.bin"), dir.path() + "u.bin"));
  EXPECT_EQ(ReadFile(dir.path() + "u.bin"), "new build");
}

TEST_F(OutboundHttpTest, StalledPeerEndsAtTheTimeLimit) {
  standin_.SetMode({{"stall_ms", 10000}});
  OutboundHttp http;
  // The first limit is for requests and the second for downloads. They differ so that the two
  // timings below show which one applied.
  http.SetTimeLimitsForTest(300, 400);
  TempDir dir;

  Clock::time_point start = Clock::now();
  const HttpResult result = http.HttpRequest("POST", Url("/api/suite/support-ticket"), "{}",
                                             "application/json", "application/json");
  long elapsed = MillisSince(start);
  EXPECT_FALSE(result.completed);
  EXPECT_NE(result.body.find("timed out"), std::string::npos) << result.body;
  // The lower bound leaves 10 ms of slack under the 300 ms limit. The upper one lies far below the
  // 10 second stall, so ending in time can only be the limit's doing.
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 2000);

  start = Clock::now();
  EXPECT_FALSE(http.DownloadFile(Url("/downloads/u.bin"), dir.path() + "u.bin"));
  elapsed = MillisSince(start);
  EXPECT_GE(elapsed, 390);
  EXPECT_LT(elapsed, 2000);
  // A download that timed out must leave neither the target nor a partial file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(OutboundHttpTest, CancelAllEndsACallInFlightAndFailsLaterOnes) {
  standin_.SetMode({{"stall_ms", 10000}});
  OutboundHttp http;
  HttpResult result;
  // The thread writes result, which may be read only after join. The checks before join must not
  // be ASSERTs: returning early would destroy a joinable thread and end the program.
  std::thread call([&] {
    result = http.HttpRequest("POST", Url("/api/suite/support-ticket"), "{}", "application/json",
                              "application/json");
  });
  while (standin_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The request is on record by now, so the cancel meets a call that is waiting for its reply and
  // not one still to be sent.
  const Clock::time_point start = Clock::now();
  http.CancelAll();
  call.join();
  // The stall lasts 10 seconds, so ending within 100 ms shows that the cancel wakes the waiting
  // call.
  EXPECT_LT(MillisSince(start), 100);
  EXPECT_FALSE(result.completed);

  // The cancel is lasting: the same client refuses later calls. With the record cleared, its
  // staying empty shows that they send no request.
  standin_.Reset();
  EXPECT_FALSE(http.HttpRequest("GET", Url("/api/suite/zarvo-coop/update-manifest"), "", "", "")
                   .completed);
  TempDir dir;
  EXPECT_FALSE(http.DownloadFile(Url("/downloads/u.bin"), dir.path() + "u.bin"));
  EXPECT_TRUE(standin_.Requests().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A body given a few bytes at a time, failing from `fail_at` on.
class TrickleBody : public BodySource {
 public:
  // With the default npos no offset reaches fail_at_, so the source never fails.
  TrickleBody(std::string bytes, size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  // Reports the full size even for a source that will fail, so the announced length and the bytes
  // given can disagree.
  size_t Size() const override { return bytes_.size(); }
  // At most 7 bytes come back however many are asked for, so the client has to call repeatedly:
  // 100000 bytes take at least 14286 reads. The view points into bytes_ and is valid only while
  // this object lives.
  std::string_view Read(size_t offset, size_t max_bytes) override {
    // Only the starting offset is compared. With fail_at 5000 a read at 4998 still gives 7 bytes,
    // and the next one at 5005 gives none. An empty view before Size() is reached means failure.
    if (offset >= fail_at_) return {};
    return std::string_view(bytes_).substr(offset, std::min<size_t>(max_bytes, 7));
  }

 private:
  std::string bytes_;
  size_t fail_at_;
};

TEST_F(OutboundHttpTest, AStreamedBodyArrivesWholeAndOnlyWhole) {
  std::string bytes;
  // Since 7 is odd, i * 7 runs through all 256 byte values before repeating, and a lost or
  // misplaced chunk of 7 would show in the comparison.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
  OutboundHttp http;
  TrickleBody body(bytes);
  const HttpResult result =
      http.StreamRequest("POST", Url("/api/suite/error-report"), body, "application/json", "application/json");
  EXPECT_TRUE(result.completed);
  json requests = standin_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The length is announced up front from Size(), although the body is read in small pieces.
  EXPECT_EQ(HeadersOf(requests[0]),
            (std::vector<std::pair<std::string, std::string>>{{"Host", Host()},
                                                              {"Accept", "application/json"},
                                                              {"User-Agent", kUserAgent},
                                                              {"Content-Type", "application/json"},
                                                              {"Content-Length", "100000"}}));
  EXPECT_EQ(Base64Decode(requests[0]["body_base64"]), bytes);

  // A source that cannot give its bytes ends the call; the peer never sees a short body.
  standin_.Reset();
  // 100000 bytes are announced but the source stops soon after 5000. The call must not complete,
  // and the server must have no request on record.
  TrickleBody broken(bytes, 5000);
  EXPECT_FALSE(http.StreamRequest("POST", Url("/api/suite/error-report"), broken, "", "").completed);
  EXPECT_TRUE(standin_.Requests().empty());
}

TEST_F(OutboundHttpTest, CancelAllEndsAStreamedCallThatHasNoTimeLimit) {
  standin_.SetMode({{"stall_ms", 10000}});
  OutboundHttp http;
  // Set very low on purpose, so that a limit wrongly applied to the streamed call would end it
  // during the sleep below.
  http.SetTimeLimitsForTest(50, 50);  // not applied to streamed calls
  TrickleBody body("{}");
  HttpResult result;
  std::thread call([&] {
    result = http.StreamRequest("POST", Url("/api/suite/support-ticket"), body, "application/json", "");
  });
  while (standin_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Four times the 50 ms limit. A call ended by that limit would not carry the message "request
  // cancelled" checked at the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point start = Clock::now();
  http.CancelAll();
  call.join();
  EXPECT_LT(MillisSince(start), 100);
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.body, "request cancelled");
}

TEST_F(OutboundHttpTest, ReplyBodyIsCappedAtTheLimit) {
  // Sent chunked, so only the bytes counted on arrival can stop it.
  const struct {
    // The pair sits on both sides of the boundary: exactly kMaxResponseBytes is accepted and one
    // byte more ends the call.
    size_t size;
    bool completes;
  } cases[] = {{OutboundHttp::kMaxResponseBytes, true},
               {OutboundHttp::kMaxResponseBytes + 1, false}};
  OutboundHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    standin_.SetMode({{"download_filler_bytes", c.size}});
    const HttpResult result = http.HttpRequest("GET", Url("/downloads/big"), "", "", "");
    EXPECT_EQ(result.completed, c.completes);
    // Checks both directions at once: a completed reply has its whole body, and a call that did
    // not complete must not hand back a body of full size.
    EXPECT_EQ(result.body.size() == c.size, c.completes);
  }
}

TEST_F(OutboundHttpTest, DownloadReplacesTheFileOnlyWithAWholeSuccessfulReply) {
  TempDir dir;
  const std::string target = dir.path() + "zarvo-coop_1.3.0_linux64.bin";
  // An existing file makes it visible if a failed download truncates or replaces the target.
  std::ofstream(target) << "old build";
  OutboundHttp http;

  EXPECT_FALSE(http.DownloadFile(Url("/no-such-file"), target));
  EXPECT_EQ(ReadFile(target), "old build");
  standin_.SetMode({{"down", true}});
  EXPECT_FALSE(http.DownloadFile(Url("/downloads/u.bin"), target));
  EXPECT_EQ(ReadFile(target), "old build");

  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape. The NUL makes the content binary, and each byte is below 0x80, so the text can travel
  // in the JSON mode setting.
  const std::string update("\x7f" "ELF\x00\x01 new build", 15);
  standin_.SetMode({{"down", false}, {"download_body", update}});
  ASSERT_TRUE(http.DownloadFile(Url("/downloads/u.bin"), target));
  EXPECT_EQ(ReadFile(target), update);
  // Only the target remains, so the download left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(http.DownloadFile(Url("/no-such-file"), dir.path() + "absent.bin"));
  // Where no file stood before, a failed download must not create one.
  EXPECT_FALSE(fs::exists(dir.path() + "absent.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSha256HexTest, HashesTheFileOrGivesEmptyText) {
  TempDir dir;
  std::ofstream(dir.path() + "abc") << "abc";
  std::ofstream(dir.path() + "empty");
  // 3 * 64 * 1024 + 7 is 196615 bytes, which is no multiple of 64 KiB, so the last read is a short
  // one.
  std::string large(3 * 64 * 1024 + 7, 'a');  // crosses the read buffer
  std::ofstream(dir.path() + "large") << large;
  EXPECT_EQ(FileSha256Hex(dir.path() + "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty file has a real digest. Only a file that cannot be read gives empty text, so callers
  // can tell the two apart.
  EXPECT_EQ(FileSha256Hex(dir.path() + "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSha256Hex(dir.path() + "large").size(), 64u);
  EXPECT_NE(FileSha256Hex(dir.path() + "large"), FileSha256Hex(dir.path() + "abc"));
  EXPECT_EQ(FileSha256Hex(dir.path() + "missing"), "");
  EXPECT_EQ(FileSha256Hex(dir.path()), "");  // a folder is not a file
}

// Every file under `root` changed since `since` that holds `marker` (unreadable ones skipped).
std::vector<std::string> FilesHolding(const fs::path& root, const std::string& marker,
                                      fs::file_time_type since) {
  std::vector<std::string> found;
  // The error_code overloads keep the walk from throwing when other programs change the folder
  // meanwhile.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                           ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code stat_error;
    // An entry that vanishes is skipped on either check: is_regular_file gives false on error, and
    // last_write_time gives the earliest time, which lies before since.
    if (!it->is_regular_file(stat_error) || it->last_write_time(stat_error) < since) continue;
    if (ReadFile(it->path().string()).find(marker) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

// Looks through /proc, where each process has a cmdline file. Entries that are not processes, and
// processes that have just ended, read as empty text and so do not match. The arguments are
// separated by NUL bytes, which does not matter because the marker lies within a single argument.
std::vector<std::string> CommandLinesHolding(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    if (cmdline.find(marker) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(OutboundHttpTest, NoSecretReachesACommandLineOrAFileWhileACallIsInFlight) {
  // One second is taken off so that a file written at the very start is not missed through a
  // coarse timestamp.
  const fs::file_time_type since = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  // Built at run time so that this test's own command line cannot hold it.
  const std::string marker = "qv-secret-" + std::to_string(::getpid()) + "-" +
                             std::to_string(Clock::now().time_since_epoch().count());
  // The stall keeps the call open while the searches run, so a temporary file that exists only
  // during the call would be found.
  standin_.SetMode({{"stall_ms", 10000}});
  OutboundHttp http;
  std::thread call([&] {
    // The marker goes out in both the body and a header, because either could leak separately.
    http.HttpRequest("POST", Url("/api/suite/support-ticket"), R"({"passkey":")" + marker + "\"}",
                     "application/json", "application/json",
                     {"Authorization: Bearer " + marker});
  });
  while (standin_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // These searches must stay before CancelAll, while the call is in flight. They are EXPECTs, so
  // join is reached even when one fails.
  EXPECT_EQ(CommandLinesHolding(marker), std::vector<std::string>());
  EXPECT_EQ(FilesHolding(fs::temp_directory_path(), marker, since), std::vector<std::string>());
  EXPECT_EQ(FilesHolding(fs::current_path(), marker, since), std::vector<std::string>());
  http.CancelAll();
  call.join();
}

}  // namespace
}  // namespace zc
