// The provider stand-in's reply modes (the messaging tests use them) and its stall.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "support/standin_process.h"

namespace zc::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the default reply, a set reply, the record and the reset against one process, so each step
// builds on the one before.
TEST(ProviderStandinTest, AnswersEveryPathWithTheSetReplyAfterTheStall) {
  ProviderStandinProcess standin;
  httplib::Client client("127.0.0.1", standin.http_port());
  const httplib::Result first = client.Put("/any/path?x=1", "a", "text/plain");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, R"({"message":[{"status":111}]})");

  standin.SetMode({{"status", 503}, {"content_type", "text/html"}, {"body", "<p>down</p>"}, {"stall_ms", 300}});
  const auto start = Clock::now();
  const httplib::Result second = client.Post("/v3/sms/send", "b", "application/json");
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(second->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(second->body, "<p>down</p>");

  // Two entries are expected although SetMode was called in between: control calls are not part of
  // the record.
  const nlohmann::json record = standin.Requests();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0]["method"], "PUT");
  EXPECT_EQ(record[0]["query"], "x=1");
  EXPECT_EQ(record[1]["path"], "/v3/sms/send");

  standin.Reset();
  EXPECT_TRUE(standin.Requests().empty());
  // The 503 set above is gone, so Reset restores the reply mode as well as emptying the record.
  EXPECT_EQ(client.Get("/x")->status, 200);
}

TEST(ProviderStandinTest, StopsAtOnceWhileACallIsStalled) {
  ProviderStandinProcess standin;
  standin.SetMode({{"stall_ms", 30000}});
  // The call needs its own thread because it stays blocked in the stall. The loop below waits
  // until it is recorded; otherwise Stop could run before any call was stalled.
  std::thread call([&standin] { httplib::Client("127.0.0.1", standin.http_port()).Post("/emails", "", "text/plain"); });
  while (standin.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = Clock::now();
  // An exit code of 0 shows that SIGTERM was enough, as Stop gives -1 after a forced kill.
  EXPECT_EQ(standin.Stop(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  call.join();
}

}  // namespace
}  // namespace zc::testing
