// The ledger's command routes (settings, presets, farmers, postings and their reprints) and the
// import, report and export routes. Each reads its body or query, calls one ledger operation
// with the route's defaults and answers with the operation's message or its documents.
// Every handler runs under the ledger lock, held by the request pipeline, so it has the
// database to itself.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <variant>

#include "api/api_reply.h"
#include "api/api_request.h"
#include "api/route_table.h"

namespace zc {

class ScaleReader;
class TCoopDB;

struct RouteContext {
  ApiRequest& request;
  TCoopDB& db;
  const std::string& app_dir;  // ends in "/"
  bool& receipt_queued;        // set by a route that queued an SMS receipt for the sender
  ScaleReader* scale;          // the weigh-in form's scale, or null
};

// A ledger route's answer: the reply, or the rest of its work (documents rendered from copies
// of what it read) for the pipeline to run after the ledger lock is released, so that the next
// request need not wait for the rendering. The rest must not use the database.
using LedgerAnswer = std::variant<ApiReply, std::function<ApiReply()>>;
using LedgerHandler = LedgerAnswer (*)(const RouteContext&);

// The ledger's route table.
std::span<const Route<LedgerHandler>> LedgerRoutes();

LedgerAnswer StateRoute(const RouteContext& ctx);
LedgerAnswer PresetRoute(const RouteContext& ctx);
LedgerAnswer SettingsRoute(const RouteContext& ctx);
LedgerAnswer FarmerRoute(const RouteContext& ctx);
LedgerAnswer WeighInRoute(const RouteContext& ctx);
LedgerAnswer WeighViewRoute(const RouteContext& ctx);
LedgerAnswer ReceiptResendRoute(const RouteContext& ctx);
LedgerAnswer AdvanceRoute(const RouteContext& ctx);
LedgerAnswer AdvanceViewRoute(const RouteContext& ctx);
LedgerAnswer WeighInReversalRoute(const RouteContext& ctx);
LedgerAnswer AdvanceReversalRoute(const RouteContext& ctx);
LedgerAnswer PayoutRoute(const RouteContext& ctx);
LedgerAnswer PayoutViewRoute(const RouteContext& ctx);
LedgerAnswer RouteIntakeRoute(const RouteContext& ctx);
LedgerAnswer BonusRunRoute(const RouteContext& ctx);

// file_routes.cc
LedgerAnswer ImportMpesaRoute(const RouteContext& ctx);
LedgerAnswer AssignUnmatchedRoute(const RouteContext& ctx);
LedgerAnswer TemplateRoute(const RouteContext& ctx);
LedgerAnswer ReportPreviewRoute(const RouteContext& ctx);
LedgerAnswer ExportReportsRoute(const RouteContext& ctx);

// account_routes.cc
LedgerAnswer FarmerAccountRoute(const RouteContext& ctx);
LedgerAnswer DaySummaryRoute(const RouteContext& ctx);

}  // namespace zc
