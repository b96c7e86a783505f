// Staff access against the real server: no spelling of a method or path reaches a route without
// passing the gate, and a server killed during concurrent saves leaves a store that parses with
// access still on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "suite/core/json_store.h"
#include "suite/staff/pin_hash.h"
#include "suite/staff/staff_store.h"
#include "support/api_client.h"
#include "support/raw_http.h"
#include "support/server_process.h"

namespace zc {
namespace {

using testing::RawStatus;
using testing::ApiClient;
using testing::ServerProcess;

// Access on; the administrator's PIN is 1111 and the cashier's 3333 (earlier hash form).
void WriteStaffStoreFor(const ServerProcess& server) {
  // Must run before the first sign-in. Each hash is made with the id of the user it is stored
  // under, so the id passed here has to match the one in the store.
  StoreJson store = DefaultStaffStore();
  store["enabled"] = true;
  store["users"][0]["pinHash"] = LegacyStaffPinHash("zarvo-coop", "usr-admin", "1111");
  StoreJson cashier = StoreJson::object();
  // The entry has no "active" field, yet the tests need this cashier to sign in, so a missing
  // field has to count as active.
  cashier["id"] = "usr-cashier";
  cashier["username"] = "cashier";
  cashier["roleId"] = "cashier";
  cashier["pinHash"] = LegacyStaffPinHash("zarvo-coop", "usr-cashier", "3333");
  store["users"].push_back(cashier);
  SaveStore(server.dir() + "data/quorvi_rbac.json", store);
}

// Gives an empty string for any status but 200, which callers check before relying on the token.
std::string SignIn(int port, const char* user, const char* pin) {
  ApiClient api(port);
  const auto r = api.Post("/api/quorvi/rbac/login", StoreJson{{"userId", user}, {"pin", pin}});
  return r.status == 200 ? r.json["token"].get<std::string>() : "";
}

TEST(StaffServer, NoSpellingOfAMethodOrPathSkipsTheGate) {
  ServerProcess server;
  WriteStaffStoreFor(server);
  ASSERT_TRUE(server.Start());
  const std::string cashier = SignIn(server.port(), "cashier", "3333");
  ASSERT_FALSE(cashier.empty());
  const std::string settings = R"({"coopName":"Taken over"})";
  // Builds the request text by hand so that the method and path reach the server exactly as
  // spelled in the case.
  auto request = [&](const std::string& line, const std::string& token, const std::string& body) {
    std::string text = line;
    if (!token.empty()) {
      // The second space ends the path: in "POST /api/settings HTTP/1.1" the spaces are at 4 and
      // 18, so the token goes in at 18. A line that already has a query, like the download one,
      // gets "&" instead of "?".
      const size_t path_end = text.find(' ', text.find(' ') + 1);
      const bool has_query = text.substr(0, path_end).find('?') != std::string::npos;
      text.insert(path_end, (has_query ? "&_qrv_tok=" : "?_qrv_tok=") + token);
    }
    return text + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  // A 401 or 403 is the gate's answer, and percent-encoded spellings must get the same one as the
  // plain path. A 404 means the spelling matches no route, and a 400 that the server refused the
  // method itself; neither reaches the settings.
  struct Case {
    const char* line;
    bool as_cashier;
    int status;
  } cases[] = {
      {"POST /api/settings HTTP/1.1", false, 401},
      {"POST /api%2Fsettings HTTP/1.1", false, 401},
      {"POST /api%2fsettings HTTP/1.1", true, 403},
      {"POST /%61pi/settings HTTP/1.1", true, 403},
      {"PATCH /api/settings HTTP/1.1", true, 403},
      {"PUT /api/settings HTTP/1.1", true, 403},
      {"POST //api/settings HTTP/1.1", true, 404},
      {"POST /api//settings HTTP/1.1", true, 404},
      {"POST /api/settings/ HTTP/1.1", true, 404},
      {"POST /api/./settings HTTP/1.1", true, 404},
      {"post /api/settings HTTP/1.1", true, 400},
      {"Post /api/settings HTTP/1.1", true, 400},
      {"GET /api/state HTTP/1.1", false, 401},
      {"HEAD /api/state HTTP/1.1", false, 401},
      {"GET /api%2Fstate HTTP/1.1", false, 401},
      {"GET /api/state/ HTTP/1.1", false, 401},
      {"GET //api/state HTTP/1.1", false, 404},
      {"get /api/state HTTP/1.1", false, 400},
      {"POST /api/weigh-in-reversal HTTP/1.1", true, 403},
      {"POST /api%2Fweigh-in-reversal HTTP/1.1", true, 403},
      {"DELETE /api/quorvi/customers HTTP/1.1", true, 403},
      {"GET /api/download?file=x.csv HTTP/1.1", true, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.as_cashier ? " as the cashier" : ""));
    EXPECT_EQ(RawStatus(server.port(), request(c.line, c.as_cashier ? cashier : "", settings)), c.status);
  }
  // The statuses alone do not prove that nothing was saved, so the administrator reads the state.
  // Finding "coopName" first shows that this is the real state and not an error reply, which would
  // lack "Taken over" as well.
  const std::string admin = SignIn(server.port(), "admin", "1111");
  ApiClient api(server.port());
  EXPECT_NE(api.Get("/api/state?_qrv_tok=" + admin).body.find("\"coopName\""), std::string::npos);
  EXPECT_EQ(api.Get("/api/state?_qrv_tok=" + admin).body.find("Taken over"), std::string::npos);
}

TEST(StaffServer, KilledDuringConcurrentSavesTheStoreStillParsesWithAccessOn) {
  ServerProcess server;
  WriteStaffStoreFor(server);
  const std::string path = server.dir() + "data/quorvi_rbac.json";
  // The fixed seed repeats the same delays in each run, though where a kill lands within a save
  // still varies.
  std::mt19937 random(20261215);
  // The store is not rewritten between rounds, so each start works from what the previous kill
  // left behind.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(server.Start());
    const std::string admin = SignIn(server.port(), "admin", "1111");
    ASSERT_FALSE(admin.empty());
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      // c is captured by value because the loop changes it while the threads run; the rest is
      // shared by reference and outlives them thanks to the join below.
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", server.port());
        for (int i = 0; !stop; ++i) {
          // The minutes and the note change with each pass, so successive saves differ in content.
          const StoreJson body = {{"token", admin}, {"enabled", true}, {"autoLockMinutes", i % 30},
                                  {"auditNote", "client " + std::to_string(c) + " save " + std::to_string(i)}};
          // Once the server is dead the post yields no result, so r is false and nothing is
          // counted; the thread keeps trying until stop is set.
          if (auto r = client.Post("/api/quorvi/rbac/save", body.dump(), "application/json"); r && r->status == 200)
            ++saves;
        }
      });
    }
    // Waits 150 to 549 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 400));
    // SIGKILL cannot be caught, so no shutdown code can finish a write. The kill comes before stop
    // is set so that the clients are still saving when it lands.
    server.Stop(SIGKILL);
    stop = true;
    for (std::thread& t : clients) t.join();
    // Without at least one completed save the round would prove nothing.
    EXPECT_GT(saves.load(), 0);

    // Reads the store file itself, so a good copy kept elsewhere cannot hide a torn one.
    const std::optional<StoreJson> store = ReadStoreIfValid(path, StoreJson::value_t::object);
    ASSERT_TRUE(store) << "the store does not parse";
    EXPECT_EQ((*store)["enabled"], true);
  }
  // One last start after the sixth kill: a 401 without a token shows that the server itself still
  // has access on.
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(ApiClient(server.port()).Get("/api/state").status, 401);
}

}  // namespace
}  // namespace zc
