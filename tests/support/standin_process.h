// Runs a stand-in executable of tools/ (vendor-standin, provider-standin, payments-standin) for tests: started in a
// fresh folder on free ports (HTTP and HTTPS), with its CA file there; the record of what it
// received is read and its replies set and reset over its control routes. The destructor stops
// it.
#pragma once

#include <sys/types.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zc::testing {

class StandinProcess {
 public:
  // Starts the executable with a certificate also valid for each of tls_names; raises
  // std::runtime_error when it does not listen within a few seconds.
  StandinProcess(const std::string& executable, const std::vector<std::string>& tls_names);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  std::string HttpBaseUrl() const;   // "http://127.0.0.1:<port>"
  std::string HttpsBaseUrl() const;  // "https://localhost:<port>"
  const std::string& ca_file() const { return ca_file_; }
  const std::string& dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }

  // The requests received since the start or the last Reset, oldest first (see
  // tools/standin_server.h for the members of each).
  nlohmann::json Requests() const;
  // SIGTERM, then waits up to 5 s: the exit status, or -1 when it had to be killed.
  int Stop();
  void Reset() const;
  void SetMode(const nlohmann::json& mode) const;

 protected:
  // A control route of the stand-in; raises std::runtime_error unless it answers 200.
  void Post(const std::string& path, const std::string& body) const;
  nlohmann::json GetJson(const std::string& path) const;

 private:

  TempDir dir_;
  std::string ca_file_;
  pid_t pid_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// The vendor's service (tools/vendor_standin.cc).
class VendorStandinProcess : public StandinProcess {
 public:
  explicit VendorStandinProcess(const std::vector<std::string>& tls_names = {})
      : StandinProcess(VENDOR_STANDIN_EXE, tls_names) {}

  // Appends the actions to the team sync room's queue.
  void QueueSyncActions(const std::string& room_code, const nlohmann::json& actions) const {
    Post("/_standin/sync-queue", nlohmann::json{{"room_code", room_code}, {"actions", actions}}.dump());
  }
};

// The messaging providers (tools/provider_standin.cc).
class ProviderStandinProcess : public StandinProcess {
 public:
  explicit ProviderStandinProcess(const std::vector<std::string>& tls_names = {})
      : StandinProcess(PROVIDER_STANDIN_EXE, tls_names) {}
};

// The merchant payment providers (tools/payments_standin.cc), with their hosts.
class PaymentsStandinProcess : public StandinProcess {
 public:
  static constexpr const char* kHosts[] = {"api.paystack.co", "api-m.paypal.com",
                                           "api-m.sandbox.paypal.com"};
  PaymentsStandinProcess()
      : StandinProcess(PAYMENTS_STANDIN_EXE, std::vector<std::string>(std::begin(kHosts), std::end(kHosts))) {}

  // "host:443:127.0.0.1:<https port>" for each host, comma-separated (QUORVI_TEST_CONNECT_TO).
  std::string ConnectTo() const;
  // The Paystack transaction's outcome, as the customer's payment would set it.
  void Settle(const std::string& reference, const std::string& status,
              const std::string& gateway_response) const;
  // The customer approves the PayPal order.
  void Approve(const std::string& order_id) const;
  // {"id","host","status","value","captures"} for each PayPal order.
  nlohmann::json Orders() const;
};

}  // namespace zc::testing
