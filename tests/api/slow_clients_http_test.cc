// Slow, stalled and endless clients against the real server: a client that sends half a request
// is cut off by the 5 s read timeout while every other client is served promptly in the
// meantime; a body announced larger than 16 MiB is refused before it is sent; a request head or
// chunked body without end is cut off instead of being buffered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/server_process.h"

namespace zc {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using testing::ApiClient;
using testing::ServerProcess;

constexpr double kServerTimeoutSeconds = 5;

double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A raw connection to the server on 127.0.0.1.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Sends `total` bytes of `fill` after `start`, waiting as the server reads; returns the bytes
  // sent before the server cut the connection (all of them when it never did).
  size_t SendStream(const std::string& start, const std::string& fill, size_t total) {
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::send(fd_, start.data(), start.size(), MSG_NOSIGNAL) < 0) return 0;
    size_t sent = 0;
    while (sent < total) {
      const ssize_t n = ::send(fd_, fill.data(), fill.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }
  // Sends as much as fits without waiting; returns the bytes sent.
  size_t SendWhatFits(const std::string& bytes) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  // Reads until the server closes the connection, waiting at most `seconds` for each piece;
  // returns whether it closed, with what arrived in `received`.
  bool ReadUntilClosed(double seconds, std::string& received) {
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;  // closed (or reset) by the server
      received.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(SlowClientsHttpTest, StalledClientsAreCutOffWhileOthersAreServedPromptly) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StandardError();
  ApiClient api(server.port());
  const int32_t farmer = api.Post("/api/farmer", json{{"farmerNo", "F1"}, {"fullName", "A"}})
                             .json.value("farmerId", 0);
  ASSERT_GT(farmer, 0);

  // 16 clients stop in the middle of the request line or headers, 16 in the middle of a body.
  const auto t0 = Clock::now();
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 32; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(stalled.back()->connected());
    stalled.back()->SendWhatFits(
        i % 2 ? "POST /api/weigh-in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"farm"
              : "GET /api/state HTTP/1.1\r\nHost: 127.");
  }
  // Meanwhile a clerk posts and reads the state as usual.
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto sent = Clock::now();
    EXPECT_EQ(api.Post("/api/weigh-in", json{{"farmerId", farmer}, {"grossWeight", 20}}).status, 200);
    EXPECT_EQ(api.Get("/api/state").status, 200);
    slowest = std::max(slowest, SecondsSince(sent));
  }
  EXPECT_LT(slowest, 1.0) << "a clerk's request waited behind the stalled clients";
  EXPECT_LT(SecondsSince(t0), kServerTimeoutSeconds - 1) << "the clerk was not served promptly";

  // Each stalled client is cut off once the read timeout has passed.
  for (auto& c : stalled) {
    std::string ignored;
    EXPECT_TRUE(c->ReadUntilClosed(kServerTimeoutSeconds + 3, ignored));
  }
  const double cut_off_after = SecondsSince(t0);
  EXPECT_GT(cut_off_after, kServerTimeoutSeconds - 1);
  EXPECT_LT(cut_off_after, kServerTimeoutSeconds + 3);

  EXPECT_EQ(api.Get("/api/state").json["kpis"]["weighInCount"], 20);
}

TEST(SlowClientsHttpTest, ABodyAnnouncedOver16MiBIsRefusedBeforeItIsSent) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StandardError();
  RawConnection c(server.port());
  ASSERT_TRUE(c.connected());
  const auto t0 = Clock::now();
  c.SendWhatFits("POST /api/import-mpesa HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: 1073741824\r\n\r\n{\"csvContent\":\"");
  std::string reply;
  EXPECT_TRUE(c.ReadUntilClosed(kServerTimeoutSeconds + 3, reply));
  EXPECT_LT(SecondsSince(t0), 1.0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"({"ok":false,"error":"Request body is too large."})"), std::string::npos);
}

// Regression: the HTTP library read a request line or header of any length into memory, and a
// chunked body past the 16 MiB limit, so a client streaming without end grew the server by as
// much as it sent (300 MB for a 300 MB request line). Now the head is cut at 64 KiB and any
// body at the limit, and the connection is closed while the client is still sending.
TEST(SlowClientsHttpTest, AnEndlessHeadOrChunkedBodyIsCutOffNotBuffered) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StandardError();
  constexpr size_t kMiB = 1024 * 1024;
  const std::string junk(64 * 1024, 'A');
  {
    RawConnection c(server.port());
    EXPECT_LT(c.SendStream("GET /", junk, 64 * kMiB), 8 * kMiB) << "endless request line";
  }
  {
    RawConnection c(server.port());
    EXPECT_LT(c.SendStream("GET /api/state HTTP/1.1\r\nX-Long: ", junk, 64 * kMiB), 8 * kMiB)
        << "endless header";
  }
  {
    RawConnection c(server.port());
    const std::string chunk = "10000\r\n" + junk + "\r\n";  // 64 KiB chunks
    EXPECT_LT(c.SendStream("POST /api/farmer HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n",
                           chunk, 64 * kMiB),
              32 * kMiB)
        << "chunked body past the limit";
  }
  // A chunked body within the limit is still read.
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Post(
      "/api/farmer", [](size_t, httplib::DataSink& sink) {
        const std::string body = R"({"farmerNo":"F1","fullName":"Chunked"})";
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

}  // namespace
}  // namespace zc
