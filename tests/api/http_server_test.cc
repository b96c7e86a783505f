// The real executable over HTTP: start-up, static files, reply forms, the origin guard, port
// fallback and clean shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/raw_http.h"
#include "support/server_process.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using testing::RawExchange;
using testing::ServerOptions;
using testing::ServerProcess;

// The whole reply body is compared as a string, so member order and spacing count. The test of
// posts without a body also uses it as the required end of a raw reply.
constexpr const char* kNoSuchRoute = R"({"ok":false,"error":"Requested action is not available."})";

// The error_code overload keeps a missing file from throwing. A missing file and an empty one both
// give 0, which lets the shutdown test accept either outcome for the write-ahead log.
std::uintmax_t FileSizeOrZero(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Returns the unpacked bytes, or an empty string when the data is not one complete gzip stream.
// Callers compare the result with content that is not empty, so a failure here shows as a
// mismatch.
std::string Gunzip(const std::string& packed) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer instead
  // of the zlib wrapper.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  char buf[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress and more is to come. Cut-off input ends the loop
  // with Z_BUF_ERROR, so it cannot spin for ever.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is the number of bytes written in
    // this round. The last round seldom fills the buffer.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  // Z_STREAM_END comes only after the trailer's checksum and length have matched. With any other
  // code, what was unpacked so far is dropped.
  return rc == Z_STREAM_END ? out : "";
}

// A file that cannot be opened reads as an empty string. The compression test guards against this
// with its size check before it compares anything.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ServerOptions UiOptions() {
  ServerOptions options;
  options.with_ui = true;
  return options;
}

// Each test gets its own server process, started with the page folder present. Tests may therefore
// add, change or delete files under the server's folder without affecting one another.
class HttpServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server that did
  // not start. The process's error output is printed as the reason.
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.StandardError(); }
  ServerProcess server_{UiOptions()};
};

TEST_F(HttpServerTest, AnnouncesItsUrlAndCreatesTheLedgerBesideItself) {
  // The port is taken from the process, not written out, because a busy first port moves the
  // server to a later one.
  EXPECT_EQ(server_.banner(), "[QuorviCode] Local engine listening at http://127.0.0.1:" +
                                  std::to_string(server_.port()) + "/");
  EXPECT_TRUE(fs::exists(server_.dir() + "data/zarvo_coop.sqlite3"));
}

// The font is written after the server has started and deleted while it runs. The route must
// therefore look at the disk on request: a copy kept from the first answer would hide the deletion
// and give 200 where 404 is expected.
TEST_F(HttpServerTest, ServesThePageAndTheIconFont) {
  { std::ofstream(server_.dir() + "ui/fontawesome.ttf") << "font-bytes"; }
  auto client = server_.Client();
  for (const char* path : {"/", "/index.html"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    EXPECT_NE(res->body.find("<html"), std::string::npos);
  }
  auto font = client.Get("/fonts/fontawesome.ttf");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->status, 200);
  EXPECT_EQ(font->body, "font-bytes");
  EXPECT_EQ(font->get_header_value("Content-Type"), "font/ttf");
  EXPECT_EQ(font->get_header_value("Cache-Control"), "public, max-age=86400");

  fs::remove(server_.dir() + "ui/fontawesome.ttf");
  auto missing = client.Get("/fonts/fontawesome.ttf");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Not found");
}

// The page and the font go gzip-compressed to a client that accepts it, plain to one that does
// not; a changed file is compressed again.
TEST_F(HttpServerTest, CompressesThePageAndTheFontForClientsThatAcceptGzip) {
  const std::string font_path = server_.dir() + "ui/fontawesome.ttf";
  std::string font(50000, '\0');
  // The pattern repeats every 251 bytes, so it shrinks well under gzip, yet it runs through the
  // byte values 0 to 250, zero included. Code that treats the font as text or stops at a zero byte
  // would fail the comparison.
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7 % 251);
  { std::ofstream(font_path, std::ios::binary) << font; }
  httplib::Client client("127.0.0.1", server_.port());
  // Without this the client unpacks the body itself, and the test could not compare packed sizes
  // or unpack the bytes on its own.
  client.set_decompress(false);
  for (const auto& [path, file] : {std::pair<std::string, std::string>{"/", "ui/index.html"},
                                   {"/fonts/fontawesome.ttf", "ui/fontawesome.ttf"}}) {
    const std::string whole = ReadFile(server_.dir() + file);
    // Also catches a file that could not be read, which would otherwise be compared as an empty
    // string.
    ASSERT_GT(whole.size(), 1024u) << file;
    auto gz = client.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(gz) << path;
    EXPECT_EQ(gz->status, 200) << path;
    EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip") << path;
    // Both forms must carry Vary, the plain one below included. Otherwise a cache could hand a
    // gzip body to a client that cannot read it.
    EXPECT_EQ(gz->get_header_value("Vary"), "Accept-Encoding") << path;
    EXPECT_LT(gz->body.size(), whole.size()) << path;
    EXPECT_EQ(Gunzip(gz->body), whole) << path;

    // A quality of 0 means that gzip is not acceptable. The word still appears in the header, so a
    // plain search for "gzip" would wrongly compress here.
    auto plain = client.Get(path, {{"Accept-Encoding", "gzip;q=0"}});
    ASSERT_TRUE(plain) << path;
    EXPECT_FALSE(plain->has_header("Content-Encoding")) << path;
    EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding") << path;
    EXPECT_EQ(plain->body, whole) << path;
  }
  EXPECT_EQ(client.Get("/", {{"Accept-Encoding", "gzip"}})->get_header_value("Cache-Control"), "no-cache");

  // Keeps the first 30000 of the 50000 bytes. A stale compressed copy would unpack to the longer
  // font and fail the comparison.
  font.resize(30000);
  { std::ofstream(font_path, std::ios::binary | std::ios::trunc) << font; }
  auto changed = client.Get("/fonts/fontawesome.ttf", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(Gunzip(changed->body), font);
}

TEST_F(HttpServerTest, UnknownRoutesGetTheNoSuchRouteReply) {
  auto client = server_.Client();
  // The cases include a known path with a trailing slash, known paths under the wrong method and a
  // file that exists on disk but is not served under that path. All of them give 404, never 405.
  const struct {
    const char* method;
    const char* path;
  } cases[] = {{"POST", "/"},        {"GET", "/api/state/"}, {"OPTIONS", "/api/state"},
               {"DELETE", "/api/x"}, {"GET", "/ui/index.html"}, {"PUT", "/api/weigh-in"}};
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = client.send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, 404) << c.method << " " << c.path;
    EXPECT_EQ(res->body, kNoSuchRoute);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // Without this header a browser does not let a page from another site read the reply, and an
    // OPTIONS preflight gets no permission either.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(HttpServerTest, RequestsFromOtherSitesAreRefused) {
  auto client = server_.Client();
  const std::string own = "http://127.0.0.1:" + std::to_string(server_.port());
  // A browser sends a text/plain POST to another site without asking first, so the server has to
  // refuse it by its Origin header.
  auto cross = client.Post("/api/weigh-in", {{"Origin", "http://evil.example"}}, "{}",
                           "text/plain");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_EQ(cross->body, R"({"ok":false,"error":"Request origin not allowed."})");

  // This request has no Origin and the right port, but its Host names another site. That is what
  // arrives when a foreign name is made to resolve to this machine, so Host must be checked as
  // well.
  auto rebound = client.Get("/api/state", {{"Host", "evil.example:" + std::to_string(server_.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);

  // The server's own origin passes the guard and reaches routing. The 404 for an unknown route
  // proves this, where a refusal would be 403.
  auto same = client.Post("/api/nothing", {{"Origin", own}}, "{}", "application/json");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 404);
}

TEST_F(HttpServerTest, OversizedBodiesAreRefusedWith413) {
  // 17 MiB is 17,825,792 bytes. The Content-Length below states that exact size, so the refusal is
  // about size and not about a malformed request.
  const std::string body(17 * 1024 * 1024, 'x');
  const std::string request = "POST /api/import-mpesa HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n";
  const std::string reply = RawExchange(server_.port(), request + body);
  EXPECT_NE(reply.find("HTTP/1.1 413"), std::string::npos) << reply.substr(0, 200);
  EXPECT_NE(reply.find(R"({"ok":false,"error":"Request body is too large."})"), std::string::npos);
}

// A request with neither Content-Length nor Transfer-Encoding has no body: it is answered at
// once, as with an empty body, not after the read timeout.
TEST_F(HttpServerTest, PostsWithoutABodyAreAnsweredAtOnce) {
  // The status line is matched at the start of the reply and the text at its end. The middle is
  // left open because it holds headers and, for the template, a folder that differs from run to
  // run.
  const struct {
    const char* path;
    const char* status_line;
    const char* body_end;
  } cases[] = {
      {"/api/template", "HTTP/1.1 200 ", "exports/zarvocoop_paybill_template.csv\"}"},
      {"/api/import-mpesa", "HTTP/1.1 400 ", R"({"ok":false,"error":"Invalid CSV upload."})"},
      {"/", "HTTP/1.1 404 ", kNoSuchRoute},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = RawExchange(
        server_.port(), std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << c.path;
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with(c.body_end)) << reply;
  }
  EXPECT_TRUE(fs::exists(server_.dir() + "exports/zarvocoop_paybill_template.csv"));
}

// A Range header is ignored: a cache must never keep a fragment under a 200 as the whole file.
TEST_F(HttpServerTest, RangeRequestsGetTheWholeFile) {
  { std::ofstream(server_.dir() + "ui/fontawesome.ttf") << "font-bytes"; }
  auto client = server_.Client();
  // Fetched without a Range header, this is the reference for the loop below.
  const std::string page = client.Get("/")->body;
  // The forms are a start and end, an open end, the last four bytes, two parts, and a range past
  // the end of the ten-byte font. The last would normally earn a 416, and here it too must give
  // the whole file.
  for (const char* range : {"bytes=0-3", "bytes=2-", "bytes=-4", "bytes=0-1,4-5", "bytes=50-60"})
    for (const auto& [path, whole] : {std::pair<std::string, std::string>{"/fonts/fontawesome.ttf",
                                                                          "font-bytes"},
                                      {"/", page}}) {
      auto res = client.Get(path, {{"Range", range}});
      ASSERT_TRUE(res) << path << " " << range;
      EXPECT_EQ(res->status, 200) << path << " " << range;
      EXPECT_EQ(res->body, whole) << path << " " << range;
      EXPECT_FALSE(res->has_header("Content-Range")) << path << " " << range;
    }
}

TEST_F(HttpServerTest, MalformedRequestsGetAnErrorAndTheServerLivesOn) {
  for (const std::string& junk : {std::string("\x16\x03\x01garbage\r\n\r\n"),
                                  std::string("get /api/state HTTP/1.1\r\n\r\n"),
                                  std::string("POST /api/farmer HTTP/1.1\r\nContent-Length: x1\r\n\r\n{}"),
                                  std::string(10000, 'A') + "\r\n\r\n"}) {
    const std::string reply = RawExchange(server_.port(), junk);
    // Any 4xx status will do, since the four inputs break different rules: bytes that form no
    // request line, a lower-case method, a length that is not a number and a 10,000-character
    // line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 4", 0), 0u) << reply.substr(0, 80);
    EXPECT_NE(reply.find("{\"ok\":false,\"error\":"), std::string::npos) << reply;
  }
  // A new client is used, so this proves that the server still accepts connections after the bad
  // ones.
  auto res = server_.Client().Get("/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(HttpServerTest, ServesEveryConcurrentKeepAliveConnection) {
  // 20 connections with 25 requests each must give exactly 500 answers. A dropped connection or a
  // failed request leaves the count short, so the threads need no assertions of their own.
  constexpr int kClients = 20, kRequests = 25;
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      // Each thread has its own client and so its own connection, held open across its 25
      // requests.
      auto client = server_.Client();
      client.set_keep_alive(true);
      for (int i = 0; i < kRequests; ++i)
        if (auto res = client.Get("/api/nothing"); res && res->status == 404) ++served;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(served.load(), kClients * kRequests);
}

TEST_F(HttpServerTest, ShutdownSignalsCloseTheLedgerCleanly) {
  // SIGTERM here and SIGINT below must both end in exit status 0. SQLite empties the write-ahead
  // log when its last connection closes properly, so leftover bytes would mean that the ledger was
  // not closed.
  EXPECT_EQ(server_.Stop(SIGTERM), 0);
  EXPECT_EQ(FileSizeOrZero(server_.dir() + "data/zarvo_coop.sqlite3-wal"), 0u);

  ASSERT_TRUE(server_.Start());  // the same folder opens again
  EXPECT_EQ(server_.Stop(SIGINT), 0);
  EXPECT_EQ(FileSizeOrZero(server_.dir() + "data/zarvo_coop.sqlite3-wal"), 0u);
}

TEST(HttpPorts, ASecondInstanceMovesToTheNextPort) {
  // Both processes run at the same time, so the second finds the first one's port taken. Both must
  // then answer, which shows that neither announced a port it does not hold.
  ServerProcess first, second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  EXPECT_NE(first.port(), second.port());
  for (ServerProcess* s : {&first, &second}) {
    auto res = s->Client().Get("/api/nothing");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

TEST(HttpPorts, NoFreePortIsAnErrorNotAFalseAnnouncement) {
  std::vector<int> held;
  // Holds the 16 ports from 19016 to 19031, the first and last of which the error text must name.
  for (int port = 19016; port < 19032; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // ports still in TIME_WAIT from earlier tests must be held too
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Listening matters as well as binding: on Linux a socket that is only bound with SO_REUSEADDR
    // can still share its port with another that sets the same option.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0)
      held.push_back(fd);
    else
      ::close(fd);  // already taken by someone else, which is just as good
  }
  ServerProcess server;
  EXPECT_FALSE(server.Start());
  // The wait comes before the held sockets are closed, because freeing them earlier could let the
  // server find a port after all. The sockets are then closed before the fatal assertion, so a
  // failure does not leave them open for later tests.
  const auto status = server.WaitForExit(10000);
  for (int fd : held) ::close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.StandardError().find("19016"), std::string::npos);
  EXPECT_NE(server.StandardError().find("19031"), std::string::npos);
}

}  // namespace
}  // namespace zc
