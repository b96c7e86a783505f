// The request frame against every ledger route, in process: TCoopApiThread::HandleRequest with a
// ledger in a temporary folder that lives for the whole run. The first byte picks the route (or
// an unknown path); the rest is the JSON body, or for a GET the query values ("no", "kind",
// "farmerId") separated by newlines.
// Every reply is a JSON object whose "ok" agrees with its status (the state document, which has
// no "ok", carries its settings and totals); a 500 comes only from a body
// that is not valid JSON; and every 32 requests the running totals must equal a fresh scan of
// the tables and every balance the sum of its rows.
#include <httplib.h>
#include <stdlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/api_thread.h"
#include "api/ledger_routes.h"
#include "fuzz_check.h"
#include "ledger/coop_db.h"
#include "support/ledger_invariants.h"

namespace {

using zc::TCoopDB;

struct Ledger {
  Ledger() : dir(MakeDir()), db(dir + "data/zarvo_coop.sqlite3"), api(db, dir, 0) {
    // Farmers 1 to 3 with earnings and an advance, so that payouts, views and paybill matches
    // have something to work on.
    std::string error;
    for (const char* no : {"F1", "F2", "F3"}) {
      int32_t id = 0;
      db.SaveFarmer({.farmer_no = no,
                     .full_name = "Farmer",
                     .phone = "0712345678",
                     .route_zone = "Route 1",
                     .initial_shares_kes = 100},
                    id, error);
      zc::TWeighInRecord w;
      db.RecordWeighIn({.farmer_id = id,
                        .delivery_date = "2026-01-05",
                        .session_name = "Morning AM",
                        .quality_grade = "GRADE_A",
                        .gross_weight = 200,
                        .tare_weight = 2},
                       w, error);
      zc::TInputAdvanceRecord a;
      db.IssueAdvance({.farmer_id = id, .item_summary = "Seed", .amount_kes = 500}, a, error);
    }
  }
  static std::string MakeDir() {
    char pattern[] = "/tmp/zarvo-fuzz-routes-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/";
  }

  const std::string dir;
  TCoopDB db;
  zc::TCoopApiThread api;
};

Ledger& TheLedger() {
  static Ledger* ledger = new Ledger();  // lives until the process ends
  return *ledger;
}

void CheckTotalsAndBalances(Ledger& ledger) {
  const zc::TCoopTotals running = ledger.db.LoadTotals();
  const zc::TCoopTotals scanned = TCoopDB(ledger.db.path()).LoadTotals();
  ZC_FUZZ_CHECK(std::memcmp(&running, &scanned, sizeof running) == 0,
                "running totals equal a fresh scan");
  const auto broken = zc::testing::LedgerInvariantViolations(ledger.db.path(),
                                                             {.paybill_repayments = true});
  for (const std::string& rule : broken) std::fprintf(stderr, "%s\n", rule.c_str());
  ZC_FUZZ_CHECK(broken.empty(), "every balance equals the sum of its rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Ledger& ledger = TheLedger();
  const auto routes = zc::LedgerRoutes();
  const size_t pick = data[0] % (routes.size() + 1);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  httplib::Request req;
  httplib::Response res;
  req.method = pick < routes.size() ? routes[pick].method : "POST";
  req.path = pick < routes.size() ? routes[pick].path : "/api/unknown";
  if (req.method == "GET") {
    size_t start = 0;
    for (const char* name : {"no", "kind", "farmerId"}) {
      const size_t end = rest.find('\n', start);
      req.params.emplace(name, rest.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    req.body = rest;
  }
  ledger.api.HandleRequest(req, res);

  const auto reply = nlohmann::json::parse(res.body, nullptr, false);
  ZC_FUZZ_CHECK(!reply.is_discarded() && reply.is_object(), "the reply is a JSON object");
  if (req.path == "/api/state" && res.status == 200) {
    ZC_FUZZ_CHECK(reply.contains("settings") && reply.contains("kpis"), "the state document");
  } else {
    ZC_FUZZ_CHECK(reply.contains("ok") && reply["ok"].is_boolean(), "the reply has ok");
    ZC_FUZZ_CHECK(reply["ok"].get<bool>() == (res.status == 200), "ok agrees with the status");
  }
  ZC_FUZZ_CHECK(res.status == 200 || res.status == 400 || res.status == 404 || res.status == 500,
                "a status the frame gives");
  if (res.status == 500 && !(req.method == "POST" && !nlohmann::json::accept(req.body))) {
    std::fprintf(stderr, "%s %s: %s\n", req.method.c_str(), req.path.c_str(), res.body.c_str());
    ZC_FUZZ_CHECK(false, "only a body that is not JSON raises");
  }
  static unsigned requests = 0;
  if (++requests % 32 == 0) CheckTotalsAndBalances(ledger);
  return 0;
}
