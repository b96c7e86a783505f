/*
 * Holds the table that ties each ledger method and path to its handler; the router's lookup is a
 * linear search for an exact match.
 */
#include "api/route_table.h"

#include "api/ledger_routes.h"

namespace zc {

std::span<const Route> LedgerRoutes() {
  // The array is static because the returned span only points at it; a local array would be gone
  // when the caller reads the span. Each method and path pair appears once, so the order of the
  // rows does not affect which handler is found.
  static constexpr Route kRoutes[] = {
      {"GET", "/api/state", StateRoute},
      {"POST", "/api/preset", PresetRoute},
      {"POST", "/api/settings", SettingsRoute},
      {"POST", "/api/farmer", FarmerRoute},
      {"POST", "/api/weigh-in", WeighInRoute},
      {"GET", "/api/weigh-view", WeighViewRoute},
      {"POST", "/api/advance", AdvanceRoute},
      {"GET", "/api/advance-view", AdvanceViewRoute},
      {"POST", "/api/weigh-in-reversal", WeighInReversalRoute},
      {"POST", "/api/advance-reversal", AdvanceReversalRoute},
      {"POST", "/api/payout", PayoutRoute},
      {"GET", "/api/payout-view", PayoutViewRoute},
      {"POST", "/api/route-intake", RouteIntakeRoute},
      {"POST", "/api/bonus-run", BonusRunRoute},
      {"POST", "/api/import-mpesa", ImportMpesaRoute},
      {"POST", "/api/assign-unmatched", AssignUnmatchedRoute},
      {"POST", "/api/template", TemplateRoute},
      {"GET", "/api/report-preview", ReportPreviewRoute},
      {"POST", "/api/export-reports", ExportReportsRoute},
      {"GET", "/api/farmer-account", FarmerAccountRoute},
      {"GET", "/api/day-summary", DaySummaryRoute},
  };
  return kRoutes;
}

}  // namespace zc
