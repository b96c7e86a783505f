// What the head office's dashboard reads from PostgreSQL: each centre's totals and the society's,
// a day's intake by centre and session, a farmer's account across every centre (matched by
// farmer number), the payroll by centre and each centre's shipping lag. Only the rows of each
// centre's live epoch count. Each function reads in the caller's transaction (one snapshot, so
// the figures of one reply agree); it never writes. Money arrives as NUMERIC and leaves as JSON
// numbers of at most two decimals, summed by PostgreSQL, so the society's totals are the sum of
// the centres' to the cent. Stateless; raises PgError.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zc {

class PgConnection;

// {"centres": [{"centreCode", totals, "shipping"}], "society": totals}, the totals being the
// members of the ledger's own totals (LoadTotals); "shipping" is {"state" ("live", "restoring":
// books restored at the centre still arriving, the earlier ones shown meanwhile; "arriving":
// the first books still arriving), "waiting", "lastShippedAt", "lastContactAt",
// "secondsSinceContact"}.
nlohmann::ordered_json SocietyOverview(PgConnection& pg);

// The intake delivered on `date` ("yyyy-mm-dd"): {"date", "sessions": [{"centreCode",
// "sessionName", figures}], "centres": [{"centreCode", figures}], "society": figures}, figures
// being "tickets", "netQty", "grossValueKES", "levyKES" and "netCreditedKES".
nlohmann::ordered_json IntakeOfDay(PgConnection& pg, const std::string& date);

// The farmer's account at every centre that registered the farmer number (as the ledger
// normalises it): {"farmerNo", "centres": [balances per centre], "totals", "weighIns",
// "advances", "payouts", "paybill"}, the movements newest first, those of [from, to] only
// (dates "yyyy-mm-dd"; "" leaves that end open). Nothing when no centre has the number.
std::optional<nlohmann::ordered_json> FarmerAcrossCentres(PgConnection& pg,
                                                          const std::string& farmer_no,
                                                          const std::string& from,
                                                          const std::string& to);

// {"centres": [{"centreCode", figures}], "society": figures}, figures being "farmers",
// "totalNetQty", "accruedKES", "openAdvancesKES", "netPayableKES" (per farmer and centre: accrued
// less open advances, none when negative) and "sharesKES"; the society adds "farmersAtSeveralCentres"
// and "netPayableOneAccountKES" (the same paid once per farmer number across the centres).
nlohmann::ordered_json PayrollByCentre(PgConnection& pg);

// One centre's payroll farmer by farmer, by farmer number: {"centreCode", "farmers": [...]};
// nothing for a centre the head office has no live books of.
std::optional<nlohmann::ordered_json> CentrePayroll(PgConnection& pg, const std::string& centre);

}  // namespace zc
