// Support tickets, error reports and the background re-send against a vendor stand-in in the
// test: what the vendor receives, what the tickets store keeps, and that a re-send running
// beside new tickets loses none of them.
#include "suite/core/support_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "support/make_request.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using nlohmann::ordered_json;

// The vendor service's two support endpoints, answering as the test says.
class FakeVendor {
 public:
  // kDown refuses tickets and reports with 503 and kUp accepts both. kHoldOldTickets keeps tickets
  // whose message starts with "old" waiting until Release and then accepts them; other tickets and
  // reports get 503.
  enum class Mode { kDown, kUp, kHoldOldTickets };

  FakeVendor() {
    server_.Post("/api/suite/support-ticket", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the mode is looked at, so Received() also counts the attempts that are
      // refused.
      Record(req);
      const std::string message = ordered_json::parse(req.body).value("message", "");
      if (mode_ == Mode::kHoldOldTickets && message.starts_with("old")) {
        // The wait gives the mutex up while it sleeps; otherwise Release could not set the flag
        // and Record would block every other request.
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        // The flag stays set once released, so old tickets that arrive later pass without waiting.
        changed_.wait(lock, [this] { return released_; });
      } else if (mode_ != Mode::kUp) {
        res.status = 503;
        return;
      }
      res.set_content(ordered_json{{"ok", true}, {"ticket_ref", "TCK-V" + std::to_string(++refs_)}}.dump(),
                      "application/json");
    });
    server_.Post("/api/suite/error-report", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      // The body says "ok":true even with 503, so the manager has to judge delivery by the status
      // and not by the text.
      res.status = mode_ == Mode::kUp ? 200 : 503;
      res.set_content(R"({"ok":true})", "application/json");
    });
    // Binding comes before the thread starts, so the port is known when the address is put into
    // the environment.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The base ends in a slash on purpose: the endpoints above match only if it is dropped before
    // the path is added.
    setenv("QUORVI_API_BASE", ("http://127.0.0.1:" + std::to_string(port_) + "/").c_str(), 1);
  }
  ~FakeVendor() {
    // A held handler would keep a server thread waiting and the join below from returning, so it
    // is let go first.
    Release();
    server_.stop();
    thread_.join();
    unsetenv("QUORVI_API_BASE");
  }

  void SetMode(Mode mode) { mode_ = mode; }
  // held_ only grows, so this returns at once if a ticket was held before the call.
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so the caller can look through it while handlers add more.
  std::vector<httplib::Request> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    received_.push_back(req);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // The test thread sets the mode while handler threads read it, hence the atomic.
  std::atomic<Mode> mode_{Mode::kDown};
  std::atomic<int> refs_{0};
  // Guards held_, released_ and received_, which the handlers share with the test thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  std::vector<httplib::Request> received_;
};

class SupportTest : public ::testing::Test {
 protected:
  // The optional is dereferenced without a check, so use this only with paths the manager answers.
  ordered_json Post(const std::string& path, const ordered_json& body) {
    ApiRequest request;
    request.method = "POST";
    request.path = path;
    request.body = body.dump();
    request.client_address = "127.0.0.1";
    return ordered_json::parse(suite_.HandleSuiteRequest(request)->body);
  }
  ordered_json Ticket(const std::string& message) {
    // The spaces around the name are deliberate: the stored ticket must read "Wanjiku".
    return Post("/api/quorvi/support-ticket",
                {{"name", " Wanjiku "}, {"phone", "0712000000"}, {"message", message}});
  }
  // Reads the file without taking the manager's lock, so call it only when no clerk or re-send is
  // still writing.
  StoreJson Stored() { return ReadStore(suite_.StorePath(kTicketsStore), StoreJson::array()); }
  void Store(const StoreJson& tickets) { SaveStore(suite_.StorePath(kTicketsStore), tickets); }

  // The vendor comes first so that the environment already points at it when the manager is built,
  // and it outlives the manager. The folder too must outlive suite_.
  FakeVendor vendor_;
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

TEST_F(SupportTest, TicketsAreCheckedStoredNewestFirstAndSentWhenTheVendorIsUp) {
  EXPECT_EQ(Post("/api/quorvi/support-ticket", {{"name", "A"}, {"message", "help"}}),
            ordered_json::parse(R"({"ok":false,"error":"Please include your email or WhatsApp phone so we can reply."})"));
  // A name of blanks counts as missing, and that complaint comes although a contact is given.
  EXPECT_EQ(Post("/api/quorvi/support-ticket", {{"name", " "}, {"message", "help"}, {"email", "a@b"}})["error"],
            "Please enter your name and describe how we can help.");
  EXPECT_TRUE(vendor_.Received().empty());
  EXPECT_FALSE(std::filesystem::exists(suite_.StorePath(kTicketsStore)));

  // The vendor starts in kDown, so this ticket is tried, refused and kept under a local reference.
  const ordered_json offline = Ticket("first");
  EXPECT_EQ(offline["synced"], false);
  EXPECT_TRUE(offline["ticketRef"].get<std::string>().starts_with("TCK-LOCAL-"));
  vendor_.SetMode(FakeVendor::Mode::kUp);
  const ordered_json online = Ticket("second");
  // The counter moves only for accepted tickets, so the second attempt still receives TCK-V1.
  EXPECT_EQ(online.dump(), R"({"ok":true,"synced":true,"ticketRef":"TCK-V1"})");

  const StoreJson tickets = Stored();
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0]["message"], "second");
  const StoreJson& first = tickets[1];
  std::vector<std::string> members;
  for (const auto& item : first.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"app_slug", "app_name", "app_version", "os", "machine_id",
                                               "name", "email", "phone", "subject", "message",
                                               "ticketRef", "synced", "createdAt"}));
  EXPECT_EQ(first["os"], "linux64");
  EXPECT_EQ(first["name"], "Wanjiku");
  EXPECT_EQ(first["subject"], "ZarvoCoop In-App Support Request");
  EXPECT_EQ(first["ticketRef"], offline["ticketRef"]);

  // The payload sent is the first ten members.
  const std::vector<httplib::Request> sent = vendor_.Received();
  // Both tickets were offered to the vendor at once, the refused one included, so sent[1] belongs
  // to "second".
  ASSERT_EQ(sent.size(), 2u);
  // Taking the three local members off a stored ticket must give the sent body byte for byte,
  // which also ties the two member orders together.
  StoreJson payload = tickets[0];
  for (const char* key : {"ticketRef", "synced", "createdAt"}) payload.erase(key);
  EXPECT_EQ(sent[1].body, payload.dump());
  EXPECT_EQ(sent[1].get_header_value("User-Agent"), "QuorviSuite/1.2.0 (linux64)");
}

TEST_F(SupportTest, AReSendBesideNewTicketsLosesNone) {
  for (int i = 0; i < 3; ++i) Ticket("old " + std::to_string(i));  // the vendor is down
  vendor_.SetMode(FakeVendor::Mode::kHoldOldTickets);
  // This run blocks inside the vendor's handler, so it needs a thread of its own.
  std::thread resend([&] { suite_.DoBackgroundWork(); });
  // Without this wait the call below could become the first run and hang, since Release comes only
  // later in this same thread.
  vendor_.WaitUntilHeld();
  suite_.DoBackgroundWork();  // a second run while one is under way returns at once

  std::vector<std::thread> clerks;
  for (int c = 0; c < 5; ++c)
    clerks.emplace_back([&, c] {
      // Five clerks with ten tickets each give the numbers 0 to 49. The vendor answers these with
      // 503 while the old one is held, so a re-send that kept the store locked during its call
      // would leave the joins below waiting forever.
      for (int i = 0; i < 10; ++i) Ticket("new " + std::to_string(c * 10 + i));
    });
  for (std::thread& t : clerks) t.join();
  // Released only after all clerks are done, so the re-send must write its results into a store
  // that has grown since it began, not save its earlier copy over it.
  vendor_.Release();
  resend.join();

  StoreJson tickets = Stored();
  // Three old tickets and fifty new ones.
  ASSERT_EQ(tickets.size(), 53u);
  int old_synced = 0, new_unsynced = 0;
  for (const StoreJson& t : tickets) {
    const bool old = t["message"].get<std::string>().starts_with("old");
    old_synced += old && t["synced"] == true;
    new_unsynced += !old && t["synced"] == false;
    // The vendor returned a reference of its own, but the one already given to the user stays.
    if (old) {
      EXPECT_TRUE(t["ticketRef"].get<std::string>().starts_with("TCK-LOCAL-"));
    }
  }
  EXPECT_EQ(old_synced, 3);
  EXPECT_EQ(new_unsynced, 50);

  // This run must start normally, so the mark that a run is under way has to be cleared when the
  // first one ends.
  vendor_.SetMode(FakeVendor::Mode::kUp);
  suite_.DoBackgroundWork();
  for (const StoreJson& t : Stored()) EXPECT_EQ(t["synced"], true);
}

TEST_F(SupportTest, TheStoreKeepsEveryUnsentTicketWithinItsCap) {
  StoreJson tickets = StoreJson::array();
  // Fills the store exactly to its cap with sent tickets, which may be dropped; "0" stands at the
  // front, the newest place.
  for (size_t i = 0; i < kMaxStoredTickets; ++i) tickets.push_back({{"message", std::to_string(i)}, {"synced", true}});
  Store(tickets);
  Ticket("newest");
  tickets = Stored();
  ASSERT_EQ(tickets.size(), kMaxStoredTickets);
  EXPECT_EQ(tickets.front()["message"], "newest");
  // The store held "0" up to cap - 1. Adding one in front pushes out the last, which leaves cap -
  // 2 at the end.
  EXPECT_EQ(tickets.back()["message"], std::to_string(kMaxStoredTickets - 2));  // the oldest went

  // Now nothing may be dropped, and the vendor is still down, so the next ticket is unsent too and
  // the store grows past its cap.
  for (StoreJson& t : tickets) t["synced"] = false;
  Store(tickets);
  Ticket("one more");
  EXPECT_EQ(Stored().size(), kMaxStoredTickets + 1);  // unsent tickets are never dropped

  // An unreadable store counts as empty, so the next ticket is saved as the only one and the
  // request does not fail.
  std::ofstream(suite_.StorePath(kTicketsStore)) << "[{\"broken";
  Ticket("after a broken file");
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(SupportTest, ErrorReportsCarryTheInstallationAndDefaults) {
  // Section and message are left out to draw their defaults, and the stack is padded to show that
  // it is trimmed.
  const ordered_json down = Post("/api/quorvi/error-report", {{"error_stack", " at f() "}, {"url", "http://x/"}});
  // "ok" is true even though nothing was delivered; "sent" tells whether the vendor took the
  // report.
  EXPECT_EQ(down["ok"], true);
  EXPECT_EQ(down["sent"], false);
  vendor_.SetMode(FakeVendor::Mode::kUp);
  EXPECT_EQ(Post("/api/quorvi/error-report", {{"section", "payouts"}, {"error_message", "x is null"}})["sent"], true);

  const std::vector<httplib::Request> sent = vendor_.Received();
  ASSERT_EQ(sent.size(), 2u);
  // Compared as dumped text, so order and empty members count: a missing user agent is sent as ""
  // and not left out.
  EXPECT_EQ(sent[0].body, ordered_json({{"app_slug", "zarvo-coop"}, {"app_name", "ZarvoCoop"},
                                        {"app_version", "1.2.0"}, {"os", "linux64"},
                                        {"machine_id", suite_.MachineId()}, {"section", "workspace"},
                                        {"error_message", "Unexpected display issue"},
                                        {"error_stack", "at f()"}, {"url", "http://x/"},
                                        {"user_agent", ""}}).dump());
  EXPECT_EQ(sent[0].get_header_value("User-Agent"), "QuorviSuite/1.2.0 (linux64)");
  EXPECT_EQ(sent[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].get_header_value("Accept"), "application/json");
  EXPECT_FALSE(std::filesystem::exists(suite_.StorePath(kTicketsStore)));  // reports are not kept
}

TEST_F(SupportTest, ErrorReportsAreLimitedPerClient) {
  // Takes the client address as a parameter because the limit is counted by it.
  const auto report = [this](const std::string& client) {
    ApiRequest request =
        testing::MakeRequest("POST", "/api/quorvi/error-report", R"({"error_message":"x"})", client);
    return *suite_.HandleSuiteRequest(request);
  };
  // Ten reports pass although the vendor is down, since failed delivery still answers 200; the
  // eleventh from this address is the first refused.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(report("192.168.1.20").status, 200);
  const ApiReply refused = report("192.168.1.20");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"Too many error reports. Try again in 60 seconds."})");
  EXPECT_EQ(vendor_.Received().size(), 10u);  // the refused one is not sent
  // Another address has a count of its own, so one noisy device does not silence the others.
  EXPECT_EQ(report("192.168.1.21").status, 200);
}

TEST(SupportScheduler, TheSchedulerReSendsAndShutdownEndsItAtOnce) {
  // The short tick must be set before the manager is built. It is removed straight afterwards so
  // that later managers in this process do not run with it.
  setenv("QUORVI_TEST_TICK_MS", "20", 1);
  FakeVendor vendor;
  vendor.SetMode(FakeVendor::Mode::kUp);
  testing::TempDir dir;
  // The unsent ticket is on disk before the manager exists, and the test makes no request, so only
  // the scheduler can send it.
  SaveStore(dir.path() + "data/" + kTicketsStore,
            StoreJson::array({{{"name", "A"}, {"message", "queued"}, {"synced", false}}}));
  auto suite = std::make_unique<TQuorviManager>("zarvo-coop", "ZarvoCoop", dir.path(), 19016);
  unsetenv("QUORVI_TEST_TICK_MS");
  bool synced = false;
  // Looks every 10 ms for up to about two seconds and stops as soon as the ticket is marked, so a
  // slow machine does not fail the test early.
  for (int i = 0; i < 200 && !synced; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The scheduler may be writing the same file from its own thread. The lock ends with each
    // round, so it is free again before the manager is destroyed.
    MutexLock lock(suite->Lock());
    synced = ReadStore(suite->StorePath(kTicketsStore), StoreJson::array())[0]["synced"] == true;
  }
  EXPECT_TRUE(synced);
  const auto start = std::chrono::steady_clock::now();
  // Destroying the manager has to end its scheduler as well, and the time limit covers both.
  suite.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace zc
