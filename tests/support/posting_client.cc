/*
 * Drives a server with a seeded random mix of requests and records what it confirmed. Run picks an
 * operation, and each posting returns false when no reply came, which ends the loop. Clients on
 * several threads may share one Acknowledged, so its sets are touched under its mutex, which is
 * never held during a request. A posting whose reply was lost may still have been committed, so
 * the server can hold more than the record shows.
 */
#include "support/posting_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <thread>

namespace zc::testing {

namespace {

using json = nlohmann::ordered_json;

// "12.34" for 1234 cents.
std::string Amount(int cents) {
  // The two-digit padding matters: 105 cents gives "1.05", where a plain %d would give "1.5".
  // Cents must not be negative.
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
  return text;
}

}  // namespace

// std::string's operator+ on a temporary trips a GCC 12 false warning.
std::string FarmerNo(int n) {
  std::string no = "F";
  no += std::to_string(n);
  return no;
}

// The first refusal ends the loop, so ids[0] belongs to F1, ids[1] to F2 and so on without gaps.
// PostingClient draws from all kPostingFarmers positions and needs the full list.
std::vector<int32_t> RegisterPostingFarmers(int port, Acknowledged& acked) {
  ApiClient api(port);
  std::vector<int32_t> ids;
  for (int f = 1; f <= kPostingFarmers; ++f) {
    const std::string no = FarmerNo(f);
    ApiResult r = api.Post("/api/farmer", json{{"farmerNo", no}, {"fullName", "Farmer " + no},
                                               {"initialSharesKES", kPostingInitialShares}});
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) break;
    ids.push_back(r.json.value("farmerId", 0));
    std::lock_guard<std::mutex> lock(acked.mu);
    acked.farmers.insert(no);
  }
  return ids;
}

void PostingClient::Run(const std::atomic<bool>* stop) {
  for (int i = 0;; ++i) {
    // The flag is read only between operations, so a request under way is finished and recorded
    // first.
    if (stop && stop->load()) return;
    // The "X" keeps references apart: tags "1" and "12" in rounds 23 and 3 give "1X23" and "12X3",
    // where plain joining would give "123" twice.
    const std::string tag = tag_ + "X" + std::to_string(i);
    // Of 100 values, 45 are weigh-ins, 5 their reversals, 12 advances, 3 their reversals, 12
    // payouts, 13 paybill uploads, 5 registrations and 5 state reads. A state read that is not
    // answered 200 also ends the run.
    const int pick = Uniform(0, 99);
    bool answered;
    if (pick < 45) answered = WeighIn();
    else if (pick < 50) answered = Reverse("/api/weigh-in-reversal", "ticketNo", acked_.tickets);
    else if (pick < 62) answered = Advance();
    else if (pick < 65) answered = Reverse("/api/advance-reversal", "voucherNo", acked_.advances);
    else if (pick < 77) answered = Payout("PAYREF" + tag);
    else if (pick < 90) answered = PaybillUpload("QK" + tag);
    else if (pick < 95) answered = Register("K" + tag);
    else answered = api_.Get("/api/state").status == 200;
    if (!answered) return;
  }
}

// A 400 counts as an answer, since a random posting may be refused, but only a 200 is recorded.
// Another status fails the test without stopping the client. The set passed in must belong to
// acked_, whose mutex guards the insertion.
bool PostingClient::Note(const ApiResult& r, const char* key, std::set<std::string>& into) {
  if (r.status == 0) return false;
  EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status << " " << r.body;
  if (r.status == 200) {
    std::lock_guard<std::mutex> lock(acked_.mu);
    into.insert(r.json.value(key, ""));
  }
  return true;
}

bool PostingClient::WeighIn() {
  // Gross runs from 10.00 to 40.00 in steps of 0.01, so with the 0.5 tare the net weight stays
  // positive.
  return Note(api_.Post("/api/weigh-in", json{{"farmerId", AnyFarmer()},
                                              {"grossWeight", Uniform(1000, 4000) / 100.0},
                                              {"tareWeight", 0.5}}),
              "ticketNo", acked_.tickets);
}

bool PostingClient::Advance() {
  return Note(api_.Post("/api/advance", json{{"farmerId", AnyFarmer()},
                                             {"itemSummary", "1x Dairy Meal 10Kg"},
                                             {"amountKES", Uniform(100, 2000) / 100.0}}),
              "voucherNo", acked_.advances);
}

bool PostingClient::Reverse(const char* path, const char* key, std::set<std::string>& numbers) {
  std::string original;
  {
    // The number is copied out and the lock released before posting: Note takes the same mutex,
    // which is not recursive. With nothing to reverse yet, true keeps the loop going.
    std::lock_guard<std::mutex> lock(acked_.mu);
    if (numbers.empty()) return true;
    // Numbers are not removed once reversed, and Note adds the number in the reply to the same
    // set, so a later pick may repeat an original or hit a reversal; a 400 is then accepted.
    original = *std::next(numbers.begin(), Uniform(0, static_cast<int>(numbers.size()) - 1));
  }
  ApiResult r = api_.Post(path, json{{key, original}, {"reason", "Crash test correction"}});
  if (!Note(r, key, numbers)) return false;
  if (r.status == 200) {
    std::lock_guard<std::mutex> lock(acked_.mu);
    acked_.reversed.insert(original);
  }
  return true;
}

bool PostingClient::Payout(const std::string& ref) {
  return Note(api_.Post("/api/payout", json{{"farmerId", AnyFarmer()},
                                            {"refCode", ref},
                                            {"shareRetainKES", Uniform(0, 1)}}),
              "voucherNo", acked_.payouts);
}

bool PostingClient::PaybillUpload(const std::string& receipt_prefix) {
  std::string csv = "ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n";
  std::vector<std::string> receipts;
  for (int line = 0; line < 3; ++line) {
    const std::string receipt = receipt_prefix + "L" + std::to_string(line);
    // Two lines name registered farmers; the third names an account that FarmerNo can't produce.
    const std::string account = line < 2 ? FarmerNo(Uniform(1, kPostingFarmers)) : "ZZ999";
    csv += receipt + ",2026-03-01 10:00:00,0712345678,PAYER," + account + "," +
           Amount(Uniform(100, 5000)) + "\n";
    receipts.push_back(receipt);
  }
  ApiResult r = api_.Post("/api/import-mpesa", json{{"csvContent", csv}});
  if (r.status == 0) return false;
  // Unlike Note, this does not accept a 400: the receipt numbers are new in each round, so a
  // refusal is a failure.
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status == 200) {
    // Each of the three lines must be counted once, as matched or unmatched; how they split is not
    // checked.
    EXPECT_EQ(r.json.value("matchedCount", 0) + r.json.value("unmatchedCount", 0), 3) << r.body;
    std::lock_guard<std::mutex> lock(acked_.mu);
    acked_.receipts.insert(receipts.begin(), receipts.end());
  }
  return true;
}

// Run's numbers start with "K", so they can't collide with F1 to F6, and here too only a 200
// passes.
bool PostingClient::Register(const std::string& farmer_no) {
  ApiResult r = api_.Post("/api/farmer", json{{"farmerNo", farmer_no},
                                              {"fullName", "Farmer " + farmer_no},
                                              {"initialSharesKES", kPostingInitialShares}});
  if (r.status == 0) return false;
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status == 200) {
    std::lock_guard<std::mutex> lock(acked_.mu);
    acked_.farmers.insert(farmer_no);
  }
  return true;
}

}  // namespace zc::testing
