// A suite manager in a fresh folder whose payment calls reach the payments stand-in over HTTPS
// (the providers' real hosts mapped to it), with the merchant settings saved as the settings
// route would and calls made through the suite's dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "api/api_request.h"
#include "suite/core/json_store.h"
#include "suite/core/quorvi_manager.h"
#include "suite/messaging/integrations.h"
#include "support/make_request.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

namespace zc::testing {

struct PaymentReply {
  int status = 0;
  std::string body;
  StoreJson json;
};

class PaymentsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new PaymentsStandinProcess();
    setenv("QUORVI_TEST_CONNECT_TO", standin_->ConnectTo().c_str(), 1);
    setenv("QUORVI_TEST_CA_FILE", standin_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("QUORVI_TEST_CONNECT_TO");
    unsetenv("QUORVI_TEST_CA_FILE");
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override { standin_->Reset(); }

  void Configure(const StoreJson& members) {
    MutexLock lock(suite_.Lock());
    StoreJson settings = LoadIntegrations(suite_);
    for (const auto& [key, value] : members.items()) settings[key] = value;
    SaveIntegrations(suite_, settings);
  }

  PaymentReply Call(const std::string& method, const std::string& path, const std::string& query,
                    const std::string& body, const std::string& client = "127.0.0.1") {
    ApiRequest request = testing::MakeRequest(method, path, body, client, query);
    const ApiReply reply = *suite_.HandleSuiteRequest(request);
    return {reply.status, reply.body, StoreJson::parse(reply.body, nullptr, false)};
  }
  PaymentReply Post(const std::string& path, const StoreJson& body) { return Call("POST", path, "", body.dump()); }
  PaymentReply Get(const std::string& path, const std::string& query) { return Call("GET", path, query, ""); }

  // Runs `call` while the stand-in holds every provider call, and checks that the suite lock
  // can be taken while the provider has not answered yet: no route holds it across the network.
  void ExpectSuiteLockFreeWhileProviderAnswers(const std::function<PaymentReply()>& call) {
    using Clock = std::chrono::steady_clock;
    standin_->Reset();
    standin_->SetMode({{"stall_ms", 800}});
    PaymentReply reply;
    std::thread caller([&] { reply = call(); });
    while (Received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Clock::time_point asked = Clock::now();
    { MutexLock lock(suite_.Lock()); }
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(400));
    caller.join();
    EXPECT_NE(reply.status, 0);
    standin_->SetMode({{"stall_ms", 0}});
  }

  // The provider calls received since the test began, oldest first.
  nlohmann::json Received() const { return standin_->Requests(); }

  static PaymentsStandinProcess* standin_;
  TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

inline PaymentsStandinProcess* PaymentsTest::standin_ = nullptr;

// The value of the request's first header of that name (any case); empty when there is none.
inline std::string HeaderOf(const nlohmann::json& request, const std::string& name) {
  for (const auto& header : request["headers"]) {
    std::string key = header[0].get<std::string>();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == name) return header[1].get<std::string>();
  }
  return "";
}

}  // namespace zc::testing
