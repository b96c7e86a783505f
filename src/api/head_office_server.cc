/*
 * Answers the head office dashboard's requests. Handle tries the origin guard, the shell assets
 * and the static pages in turn, and passes what is left to Dispatch, which finds the route and
 * applies the access check. Each route handler validates its parameters, runs its query through
 * reader_ and wraps the result with JsonReply. Failures thrown on the way become error replies in
 * Handle.
 */
#include "api/head_office_server.h"

#include "api/gzip.h"
#include "api/route_table.h"
#include "headoffice/head_office_views.h"
#include "ledger/coop_db.h"
#include "platform/host_name.h"
#include "platform/local_time.h"
#include "platform/postgres.h"

namespace zc {

namespace {

using json = nlohmann::ordered_json;
using Handler = ApiReply (HeadOfficeServer::*)(ApiRequest&);

constexpr const char* kUnreachable = "The head office database cannot be reached: ";
constexpr const char* kNoFarmer = "No centre has shipped a farmer with that number.";
constexpr const char* kNoCentre = "No centre with that code has shipped its books.";
constexpr const char* kTypeFarmerNo = "Type a farmer number.";
constexpr const char* kBadDate = "Dates are written yyyy-mm-dd.";

ApiReply JsonReply(const ApiRequest& request, json body) {
  // The body's members are merged after "ok", so {"rows":[]} goes out as {"ok":true,"rows":[]}; a
  // body with an "ok" of its own would override this one.
  json reply = {{"ok", true}};
  reply.update(body);
  return CompressedFor(request, {200, reply.dump()});
}

// The parameter when it is absent or a date; nothing when it is something else.
std::optional<std::string> DateParam(const ApiRequest& request, const char* name) {
  // Callers must tell two empty cases apart: "" means the parameter was not given and a default
  // applies, while no value means it was malformed and deserves a 400.
  const std::string date = request.Param(name);
  if (date.empty() || IsIsoDate(date)) return date;
  return std::nullopt;
}

}  // namespace

// The listener's lambda only captures `this` here; no request can arrive before Start, when every
// member has been built.
HeadOfficeServer::HeadOfficeServer(std::string url, const std::string& ui_dir, uint16_t port,
                                   const std::string& access_key)
    : origin_guard_(HostName()),
      access_(access_key),
      reader_(std::move(url)),
      shell_assets_(ui_dir),
      static_files_(ui_dir, /*exports_dir=*/"", "head-office.html"),
      listener_(port, [this](ApiRequest& request) { return Handle(request); }) {}

HeadOfficeServer::~HeadOfficeServer() {
  Stop();
  Join();
}

// Both are stopped because Join waits for the connection threads, and one of those may be inside a
// read on reader_.
void HeadOfficeServer::Stop() {
  reader_.Stop();
  listener_.Stop();
}

ApiReply HeadOfficeServer::Handle(ApiRequest& request) {
  if (std::optional<ApiReply> refusal = origin_guard_.Refusal(request)) return std::move(*refusal);
  try {
    // Pages and scripts are served without a session, since a computer that has not signed in yet
    // needs them to show the sign-in form.
    if (auto asset = shell_assets_.Serve(request)) return std::move(*asset);
    if (auto file = static_files_.Serve(request)) return std::move(*file);
    return Dispatch(request);
  } catch (const PgError& e) {
    return ErrorReply(503, kUnreachable + RedactedPgUrl(e.what()));
  } catch (const std::exception& e) {
    return ErrorReply(500, e.what());
  }
}

ApiReply HeadOfficeServer::Dispatch(ApiRequest& request) {
  // Routes in this table get the access check below without further work; one matched by an `if`
  // ahead of the table does not.
  static constexpr zc::Route<Handler> kReads[] = {
      {"GET", "/api/head-office/overview", &HeadOfficeServer::Overview},
      {"GET", "/api/head-office/intake", &HeadOfficeServer::Intake},
      {"GET", "/api/head-office/farmer", &HeadOfficeServer::Farmer},
      {"GET", "/api/head-office/payroll", &HeadOfficeServer::Payroll},
  };
  // Handled before the access check: a client with no session would otherwise get 401 here and
  // could never obtain one.
  if (request.method == "POST" && request.path == "/api/head-office/sign-in") return access_.SignIn(request);
  if (request.method == "POST" && request.path == "/api/head-office/sign-out") return access_.SignOut(request);
  const auto* route = FindRoute<Handler>(kReads, request.method, request.path);
  if (!route) return ErrorReply(404, kNoSuchRoute);
  if (std::optional<ApiReply> refusal = access_.Refusal(request)) return std::move(*refusal);
  return (this->*route->handler)(request);
}

ApiReply HeadOfficeServer::Overview(ApiRequest& request) {
  json overview = reader_.Read([](PgConnection& pg) { return SocietyOverview(pg); });
  overview["generatedAt"] = LocalTimestamp();
  return JsonReply(request, std::move(overview));
}

ApiReply HeadOfficeServer::Intake(ApiRequest& request) {
  const std::optional<std::string> date = DateParam(request, "date");
  if (!date) return ErrorReply(400, kBadDate);
  // Today is settled once, before the query, so the whole reply is about a single day.
  const std::string day = date->empty() ? LocalDate() : *date;
  return JsonReply(request, reader_.Read([&](PgConnection& pg) { return IntakeOfDay(pg, day); }));
}

ApiReply HeadOfficeServer::Farmer(ApiRequest& request) {
  const std::string number = request.Param("farmerNo");
  // The normalized form serves only to reject input with nothing usable in it; the query receives
  // the number as typed.
  if (TCoopDB::NormalizeCode(number).empty()) return ErrorReply(400, kTypeFarmerNo);
  const std::optional<std::string> from = DateParam(request, "from"), to = DateParam(request, "to");
  // Only a malformed bound stops here. An absent one is "" and is passed on to the query as such.
  if (!from || !to) return ErrorReply(400, kBadDate);
  std::optional<json> account = reader_.Read(
      [&](PgConnection& pg) { return FarmerAcrossCentres(pg, number, *from, *to); });
  if (!account) return ErrorReply(404, kNoFarmer);
  return JsonReply(request, std::move(*account));
}

ApiReply HeadOfficeServer::Payroll(ApiRequest& request) {
  const std::string centre = request.Param("centre");
  // A missing and an empty `centre` both mean all centres. A code that is given but unknown gets a
  // 404 below, not an empty payroll.
  if (centre.empty())
    return JsonReply(request, reader_.Read([](PgConnection& pg) { return PayrollByCentre(pg); }));
  std::optional<json> payroll = reader_.Read([&](PgConnection& pg) { return CentrePayroll(pg, centre); });
  if (!payroll) return ErrorReply(404, kNoCentre);
  return JsonReply(request, std::move(*payroll));
}

}  // namespace zc
