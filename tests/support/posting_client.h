// Random postings of every kind against a running server, as a co-op's busy clients make them:
// weigh-ins, advances, payouts, paybill statements, registrations and reversals of earlier
// postings, with what the server answered 200 recorded by kind. Used by the tests that kill
// servers while clients post.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/api_client.h"

namespace zc::testing {

// The farmers every posting client draws on: F1 to F6, each registered with these shares.
inline constexpr int kPostingFarmers = 6;
inline constexpr double kPostingInitialShares = 100;

// "F1", "F2", ...
std::string FarmerNo(int n);

// What the server acknowledged with a 200 reply, by kind.
struct Acknowledged {
  std::mutex mu;
  std::set<std::string> tickets, advances, payouts, receipts, farmers;
  std::set<std::string> reversed;  // the tickets and vouchers a reversal answered 200 for
  int64_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<int64_t>(tickets.size() + advances.size() + payouts.size() +
                                receipts.size() + farmers.size());
  }
};

// Registers F1 to F6 at the server on `port`; their ids, in order. Records a test failure and
// returns fewer ids when a registration is refused.
std::vector<int32_t> RegisterPostingFarmers(int port, Acknowledged& acked);

class PostingClient {
 public:
  // `tag` makes this client's references unique among all clients of a test.
  PostingClient(int port, std::string tag, uint64_t seed, const std::vector<int32_t>& farmer_ids,
                Acknowledged& acked)
      : api_(port), tag_(std::move(tag)), rng_(seed), farmer_ids_(farmer_ids), acked_(acked) {}

  // Posts until the server stops answering or `stop` (when given) is set.
  void Run(const std::atomic<bool>* stop = nullptr);

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int32_t AnyFarmer() { return farmer_ids_[static_cast<size_t>(Uniform(0, kPostingFarmers - 1))]; }
  bool Note(const ApiResult& r, const char* key, std::set<std::string>& into);
  bool WeighIn();
  bool Advance();
  bool Reverse(const char* path, const char* key, std::set<std::string>& numbers);
  bool Payout(const std::string& ref);
  bool PaybillUpload(const std::string& receipt_prefix);
  bool Register(const std::string& farmer_no);

  ApiClient api_;
  const std::string tag_;
  std::mt19937_64 rng_;
  const std::vector<int32_t>& farmer_ids_;
  Acknowledged& acked_;
};

}  // namespace zc::testing
