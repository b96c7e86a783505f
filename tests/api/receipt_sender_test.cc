// The SMS receipt sender with the API thread in process and a fake SMS function: each queued
// receipt sent once, a failure retried, the resend route, and neither the weigh-ins nor the
// shutdown held up by a send that stalls.
#include "api/receipt_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"
#include "support/ledger_fixture.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Answers "sent" unless told to fail some sends first, or to stall until cancelled.
class FakeSms {
 public:
  // The call is recorded and announced before the wait, so WaitForCalls can see a send that is
  // still stalled. Failed and cancelled sends are therefore in the list too.
  ReceiptSendResult Send(const std::string& phone, const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    calls_.push_back(phone + " " + text);
    changed_.notify_all();
    // Waiting releases the mutex, which lets Cancel and Calls in while a send is stalled. With no
    // stall the condition already holds and the send goes straight on.
    changed_.wait(lock, [&] { return !stall_; });
    // Tested before the failure count, so a cancelled send does not use up a planned failure.
    if (cancelled_) return {false, "cancelled"};
    if (failures_ > 0) {
      --failures_;
      return {false, "provider down"};
    }
    return {true, ""};
  }
  // Both flags change under one lock: clearing stall_ frees the waiting send, and cancelled_ makes
  // it report failure instead of "sent". Nothing resets cancelled_, so later sends are refused as
  // well.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
    stall_ = false;
    changed_.notify_all();
  }
  // Replaces the remaining count rather than adding to it.
  void FailNext(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_ = n;
  }
  // No notify is needed, since setting the flag cannot release a waiter. It must be set before the
  // send that is meant to stall.
  void StallSends() {
    std::lock_guard<std::mutex> lock(mu_);
    stall_ = true;
  }
  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // Gives up with false after five seconds, so a send that never comes fails the test instead of
    // hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  int failures_ = 0;
  bool stall_ = false;
  bool cancelled_ = false;
};

// One request through the API thread's translation, in process; the reply's JSON.
nlohmann::json Call(TCoopApiThread& api, const std::string& method, const std::string& target,
                    const std::string& body = "", int* status = nullptr) {
  httplib::Request req;
  req.method = method;
  req.target = target;
  // A target without '?' makes find return npos, and substr then keeps it whole.
  // "/api/weigh-view?no=T1" gives the path "/api/weigh-view" and the parameter no=T1.
  req.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos)
    httplib::detail::parse_query_text(target.substr(target.find('?') + 1), req.params);
  req.body = body;
  req.remote_addr = "127.0.0.1";
  httplib::Response res;
  api.HandleRequest(req, res);
  if (status) *status = res.status;
  // Parsing throws on a body that is not JSON, so error replies must be JSON as well.
  return nlohmann::json::parse(res.body);
}

// Polls the ticket until its receipt's member has the value.
bool ReceiptReaches(TCoopApiThread& api, const std::string& ticket, const char* member,
                    const nlohmann::json& value) {
  // Looks every 5 ms for up to five seconds. A missing member reads as null and just keeps the
  // loop going, but a value that lasts less than one interval can be missed, so wait for one that
  // stays.
  for (const auto until = steady_clock::now() + std::chrono::seconds(5);
       steady_clock::now() < until; std::this_thread::sleep_for(milliseconds(5)))
    if (Call(api, "GET", "/api/weigh-view?no=" + ticket)["smsReceipt"][member] == value) return true;
  return false;
}

class ReceiptSenderTest : public testing::LedgerTest {
 protected:
  // The hour-long tick leaves the wake after each weigh-in as the only prompt, except where a
  // test shortens it for the retries.
  void StartApi(ReceiptSender::Options options = {.tick = std::chrono::hours(1)}) {
    // The sender is installed before Start. Both callbacks reach the fake through this fixture.
    api_.SetReceiptSender([this](const std::string& phone, const std::string& text) {
      return sms_.Send(phone, text);
    }, [this] { sms_.Cancel(); }, options);
    api_.Start();
    ASSERT_TRUE(api_.WaitUntilListening());
    // The setting and the farmer come before any weigh-in: WeighIn expects a pending receipt and
    // posts farmerId 1, which has to be this farmer.
    ASSERT_EQ(Call("POST", "/api/settings", R"({"smsReceipts":true})")["ok"], true);
    ASSERT_EQ(Call("POST", "/api/farmer",
                   R"({"farmerNo":"F1","fullName":"Jane Wanjiku","phone":"0712345678"})")["ok"],
              true);
  }

  nlohmann::json Call(const std::string& method, const std::string& target,
                      const std::string& body = "", int* status = nullptr) {
    // The qualifier is needed because this member hides the free function of the same name.
    return zc::Call(api_, method, target, body, status);
  }
  std::string WeighIn() {
    const nlohmann::json reply =
        Call("POST", "/api/weigh-in", R"({"farmerId":1,"grossWeight":25.4,"tareWeight":2.2})");
    // The reply already shows the receipt as pending, because posting a weigh-in only queues it
    // and does not wait for the send.
    EXPECT_EQ(reply["smsReceipt"]["state"], "pending");
    return reply.value("ticketNo", "");
  }
  nlohmann::json Receipt(const std::string& ticket) {
    return Call("GET", "/api/weigh-view?no=" + ticket)["smsReceipt"];
  }
  bool ReachesState(const std::string& ticket, const std::string& state) {
    return ReceiptReaches(api_, ticket, "state", state);
  }

  // Declared before api_ so that it is destroyed after it; the callbacks held by api_ use this
  // object.
  FakeSms sms_;
  TCoopApiThread api_{db_, dir_.path(), 0};
};

TEST_F(ReceiptSenderTest, SendsEachQueuedReceiptOnceAndTheTicketShowsIt) {
  StartApi();
  const std::vector<std::string> tickets = {WeighIn(), WeighIn(), WeighIn()};
  for (const std::string& ticket : tickets) EXPECT_TRUE(ReachesState(ticket, "sent")) << ticket;
  // Leaves time for a wrong second send to show up before the calls are counted.
  std::this_thread::sleep_for(milliseconds(50));
  const std::vector<std::string> calls = sms_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The farmer's 0712345678 reaches the sender as +254712345678. Only the part before the first
  // colon is compared, which leaves out the text that varies by ticket.
  EXPECT_EQ(calls[0].substr(0, calls[0].find(':')), "+254712345678 Our Farmers Co-operative Society");
  EXPECT_EQ(Receipt(tickets[0])["tries"], 1);
  EXPECT_EQ(Call("GET", "/api/state")["settings"]["smsReceipts"], true);
}

TEST_F(ReceiptSenderTest, RetriesAFailedSendAndResendsOnRequest) {
  // The short tick lets the sender notice that a 20 ms delay has passed, since no new weigh-in
  // wakes it for a retry.
  StartApi({.tick = milliseconds(10),
            .retry = {.retry_delays_ms = {20, 20}, .max_tries = 3}});
  // Two failures and then a success use exactly the three tries allowed, so the receipt ends as
  // sent with tries at 3 and its error cleared.
  sms_.FailNext(2);
  const std::string retried = WeighIn();
  ASSERT_TRUE(ReachesState(retried, "sent"));
  EXPECT_EQ(Receipt(retried)["tries"], 3);
  EXPECT_EQ(Receipt(retried)["lastError"], "");

  // Three failures use up max_tries, so the receipt ends as failed. They also bring the fake's
  // count back to 0, which is why the resend below succeeds.
  sms_.FailNext(3);
  const std::string failed = WeighIn();
  ASSERT_TRUE(ReachesState(failed, "failed"));
  EXPECT_EQ(Receipt(failed)["lastError"], "provider down");
  int status = 0;
  const nlohmann::json resent =
      Call("POST", "/api/receipt-resend", R"({"ticketNo":")" + failed + R"("})", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(resent["smsReceipt"]["state"], "pending");
  EXPECT_TRUE(ReachesState(failed, "sent"));

  // The receipt is now sent, and asking for it again is refused with 400; a ticket that does not
  // exist gives 404.
  Call("POST", "/api/receipt-resend", R"({"ticketNo":")" + failed + R"("})", &status);
  EXPECT_EQ(status, 400);
  Call("POST", "/api/receipt-resend", R"({"ticketNo":"WGH-1999-0001"})", &status);
  EXPECT_EQ(status, 404);
}

TEST_F(ReceiptSenderTest, AStalledSendHoldsUpNeitherWeighInsNorTheShutdown) {
  StartApi();
  sms_.StallSends();
  const std::string stalled = WeighIn();
  // Waits until the send is really inside the fake, so that the timing below covers weigh-ins
  // posted during the stall.
  ASSERT_TRUE(sms_.WaitForCalls(1));
  const auto posting = steady_clock::now();
  std::vector<std::string> tickets;
  for (int i = 0; i < 5; ++i) tickets.push_back(WeighIn());
  EXPECT_LT(steady_clock::now() - posting, milliseconds(1000));

  const auto stopping = steady_clock::now();
  // Only the cancel callback can end the stalled send, so a shutdown that did not call it would
  // wait on that send without end.
  api_.StopServer();
  api_.Join();
  EXPECT_LT(steady_clock::now() - stopping, milliseconds(1000));
  // Still one call: none of the five receipts queued behind the stalled one was started during the
  // shutdown.
  EXPECT_EQ(sms_.Calls().size(), 1u);
  // The send cut short by the shutdown is not a try: the receipt is due again at the next start.
  EXPECT_EQ(db_.LoadSmsReceipt(1)->state, "pending");
  EXPECT_EQ(db_.LoadSmsReceipt(1)->tries, 0);
  // The stalled receipt and the five posted after it are all still due, 1 + 5 = 6.
  EXPECT_EQ(db_.DueSmsReceipts(INT64_MAX, 10).size(), 6u);
}

// With the suite, receipts go through the SMS provider of the integration settings.
TEST(ReceiptsThroughTheSuite, GoThroughTheSmsProviderAndAFailureIsTriedAgain) {
  testing::ProviderStandinProcess standin({"rest.nexmo.com"});
  setenv("QUORVI_TEST_CONNECT_TO",
         ("rest.nexmo.com:443:127.0.0.1:" + std::to_string(standin.https_port())).c_str(), 1);
  setenv("QUORVI_TEST_CA_FILE", standin.ca_file().c_str(), 1);
  testing::TempDir dir;
  TCoopDB db(dir.path() + "/data/zarvo_coop.sqlite3");
  TCoopApiThread api(db, dir.path(), 0, /*with_suite=*/true);
  unsetenv("QUORVI_TEST_CONNECT_TO");
  unsetenv("QUORVI_TEST_CA_FILE");
  {
    // The lock covers the whole load, change and save, and the block releases it before the API
    // starts.
    MutexLock lock(api.suite()->Lock());
    StoreJson settings = LoadIntegrations(*api.suite());
    settings["smsProvider"] = "vonage";
    settings["smsProviderConfig"] = {{"apiKey", "vk"}, {"apiSecret", "vs"}, {"senderId", "COOP"}};
    SaveIntegrations(*api.suite(), settings);
  }
  standin.SetMode({{"status", 500}});
  api.Start();
  ASSERT_TRUE(api.WaitUntilListening());
  Call(api, "POST", "/api/settings", R"({"smsReceipts":true})");
  Call(api, "POST", "/api/farmer", R"({"farmerNo":"F1","fullName":"Jane","phone":"0712345678"})");
  const std::string ticket =
      Call(api, "POST", "/api/weigh-in", R"({"farmerId":1,"grossWeight":25.4,"tareWeight":2.2})")
          .value("ticketNo", "");

  // Waits on tries because the state is pending both before and after a failed send, so only the
  // count shows that the failure has been recorded.
  ASSERT_TRUE(ReceiptReaches(api, ticket, "tries", 1));
  const nlohmann::json failed = Call(api, "GET", "/api/weigh-view?no=" + ticket)["smsReceipt"];
  EXPECT_EQ(failed["state"], "pending") << "tried again later";
  EXPECT_EQ(failed["lastError"], "Could not send via Vonage (code 500). Please check your settings.");
  // Switched before the resend, so that the next request is the one that succeeds.
  standin.SetMode({{"status", 200}});
  Call(api, "POST", "/api/receipt-resend", R"({"ticketNo":")" + ticket + R"("})");
  ASSERT_TRUE(ReceiptReaches(api, ticket, "state", "sent"));

  const nlohmann::json received = standin.Requests();
  // One request that got the 500 and one that succeeded make two.
  ASSERT_EQ(received.size(), 2u);
  const nlohmann::json body = nlohmann::json::parse(received[1]["body"].get<std::string>());
  // The provider gets the number without the leading plus that the fake sender sees in the tests
  // above.
  EXPECT_EQ(body["to"], "254712345678");
  // Position 0 means that the text begins with the society's name and this ticket.
  EXPECT_EQ(body["text"].get<std::string>().find("Our Farmers Co-operative Society: Ticket " + ticket), 0u);
  api.StopServer();
  api.Join();
}

}  // namespace
}  // namespace zc
