// The suite layer in the real executable: the port it really bound, the machine id across
// restarts, one server per data folder, and shutdown while an outbound call is stalled.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "support/server_process.h"
#include "support/standin_process.h"

namespace zc {
namespace {

using testing::ServerOptions;
using testing::ServerProcess;

// A loopback listener that accepts connections and never answers: a stalled peer.
class SilentListener {
 public:
  // Port 0 lets the kernel choose a free port; a fixed port may already be taken, so bound() has
  // to be asked before relying on it.
  explicit SilentListener(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No accept call is needed. The kernel completes connections into the backlog, so a peer
    // connects, sends its request and then waits for an answer that does not come.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0;
    // Reading the address back gives the port the kernel chose when 0 was asked for.
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// No answer, or a status other than 200, gives a null value, so an error page is not parsed as if
// it were a ping.
nlohmann::json Ping(const ServerProcess& server) {
  auto res = server.Client().Get("/api/quorvi/sync/ping");
  return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json();
}

TEST(SuiteServer, PingNamesThePortReallyBound) {
  // Taking 19016 ourselves (when it is free) moves the server to another port.
  SilentListener taken(19016);
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StandardError();
  // If another program already holds 19016 the listener did not bind; the test then checks only
  // that ping agrees with the server's real port.
  if (taken.bound()) {
    EXPECT_NE(server.port(), 19016);
  }
  const nlohmann::json ping = Ping(server);
  EXPECT_EQ(ping["port"], server.port());
  const std::string url = ping["lanPhoneURL"];
  EXPECT_EQ(url.substr(url.rfind(':') + 1), std::to_string(server.port()) + "/");
  EXPECT_EQ(ping["appSlug"], "zarvo-coop");
}

TEST(SuiteServer, MachineIdIsTheSameWhetherOrNotHostAndUserAreExported) {
  char host[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if the name is cut short.
  gethostname(host, sizeof host - 1);
  ServerOptions exported;
  // These are the values the system itself reports, so an id built from the variables must equal
  // one built from a lookup.
  exported.env = {{"HOSTNAME", host}, {"USER", getpwuid(geteuid())->pw_name}};
  ServerProcess server(exported);
  ASSERT_TRUE(server.Start()) << server.StandardError();
  const std::string id = Ping(server)["machineId"];
  EXPECT_EQ(id.size(), 16u);
  // The first run has to be gone before the restart, because a second server on the same data
  // folder refuses to start.
  ASSERT_EQ(server.Stop(SIGTERM), 0);

  // The same folder, started again without the variables.
  server.options().env.clear();
  // Clearing env takes away only what the test added; unset_env also removes what the test runner
  // may hand down.
  server.options().unset_env = {"HOSTNAME", "USER"};
  ASSERT_TRUE(server.Start()) << server.StandardError();
  EXPECT_EQ(Ping(server)["machineId"], id);
}

TEST(SuiteServer, ASecondServerOnTheSameDataFolderRefuses) {
  ServerProcess first;
  ASSERT_TRUE(first.Start());
  // The program is started from the first server's own folder, so both copies arrive at the same
  // data folder.
  const CapturedRun second = RunCaptured({first.dir() + "zarvo-coop", "--headless"}, 10000);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.output, "ZarvoCoop cannot start: another copy is already running with the data folder " +
                               first.dir() + "data. Close that copy first.");
  EXPECT_EQ(Ping(first)["port"], first.port());  // the first one serves on
}

TEST(SuiteServer, TicketsAndReportsReachTheVendorAtItsOwnAddressOverHttps) {
  // The default vendor address, routed to the stand-in with its own name and certificate.
  testing::VendorStandinProcess vendor({"api.quorvi.app"});
  ServerOptions options;
  // Any address inherited from the environment has to go, or the default one would not be used.
  options.unset_env = {"QUORVI_API_BASE"};
  options.env = {{"QUORVI_TEST_CONNECT_TO", "api.quorvi.app:443:127.0.0.1:" + std::to_string(vendor.https_port())},
                 {"QUORVI_TEST_CA_FILE", vendor.ca_file()}};
  ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.StandardError();
  httplib::Client client = server.Client();
  auto ticket = client.Post("/api/quorvi/support-ticket",
                            R"({"name":"Otieno","email":"o@coop.example","message":"Printer jams"})",
                            "application/json");
  ASSERT_TRUE(ticket);
  const nlohmann::json reply = nlohmann::json::parse(ticket->body);
  EXPECT_EQ(reply["synced"], true);
  auto report = client.Post("/api/quorvi/error-report",
                            R"({"section":"payouts","error_message":"x is undefined","user_agent":"Chromium"})",
                            "application/json");
  ASSERT_TRUE(report);
  EXPECT_EQ(nlohmann::json::parse(report->body)["sent"], true);

  const nlohmann::json received = vendor.Requests();
  // The two posts ran one after the other, so index 0 is the ticket and index 1 the report.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["path"], "/api/suite/support-ticket");
  EXPECT_EQ(nlohmann::json::parse(received[0]["body"].get<std::string>())["name"], "Otieno");
  const nlohmann::json& sent = received[1];
  EXPECT_EQ(sent["path"], "/api/suite/error-report");
  // Host must come first and carry the vendor's name, not the loopback address it was routed to.
  EXPECT_EQ(sent["headers"][0], nlohmann::json::array({"Host", "api.quorvi.app"}));
  // Unlike Host, this header may stand anywhere, so the list is searched.
  bool user_agent = false;
  for (const auto& header : sent["headers"])
    user_agent |= header == nlohmann::json::array({"User-Agent", "QuorviSuite/1.2.0 (linux64)"});
  EXPECT_TRUE(user_agent);
  // The ordered type keeps members as they were sent; plain nlohmann::json sorts its keys and
  // would hide a change of order.
  const nlohmann::ordered_json payload = nlohmann::ordered_json::parse(sent["body"].get<std::string>());
  std::vector<std::string> members;
  for (const auto& item : payload.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"app_slug", "app_name", "app_version", "os", "machine_id",
                                               "section", "error_message", "error_stack", "url",
                                               "user_agent"}));
  EXPECT_EQ(payload["os"], "linux64");
  EXPECT_EQ(payload["machine_id"], Ping(server)["machineId"]);
  // The payload names the browser that met the error, while the header checked above names the
  // suite.
  EXPECT_EQ(payload["user_agent"], "Chromium");
}

TEST(SuiteServer, ShutdownDoesNotWaitForAStalledVendor) {
  SilentListener vendor;
  ServerOptions options;
  options.env = {{"QUORVI_API_BASE", "http://127.0.0.1:" + std::to_string(vendor.port())}};
  ServerProcess server(options);
  ASSERT_TRUE(server.Start()) << server.StandardError();
  // The post blocks as long as the vendor is silent, so it needs its own thread. Its result is
  // ignored because the server goes away underneath it.
  std::thread ticket([&] {
    server.Client().Post("/api/quorvi/support-ticket",
                         R"({"name":"Wanjiku","phone":"0712000000","message":"Scale stuck"})",
                         "application/json");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the call is under way
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  // The vendor does not answer at all, so finishing within a second means the outbound call was
  // broken off and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Joined only after the stop, which is what ends the client's wait, and before the server object
  // it uses is destroyed.
  ticket.join();
}

}  // namespace
}  // namespace zc
