// The ledger's command routes (settings, presets, farmers, postings and their reprints) and the
// import, report and export routes. Each reads its body or query, calls one ledger operation
// with the route's defaults and answers with the operation's message or its documents.
// Called from the route table under the ledger lock.
#pragma once

#include "api/route_table.h"

namespace zc {

ApiReply StateRoute(const RouteContext& ctx);
ApiReply PresetRoute(const RouteContext& ctx);
ApiReply SettingsRoute(const RouteContext& ctx);
ApiReply FarmerRoute(const RouteContext& ctx);
ApiReply WeighInRoute(const RouteContext& ctx);
ApiReply WeighViewRoute(const RouteContext& ctx);
ApiReply AdvanceRoute(const RouteContext& ctx);
ApiReply AdvanceViewRoute(const RouteContext& ctx);
ApiReply WeighInReversalRoute(const RouteContext& ctx);
ApiReply AdvanceReversalRoute(const RouteContext& ctx);
ApiReply PayoutRoute(const RouteContext& ctx);
ApiReply PayoutViewRoute(const RouteContext& ctx);
ApiReply RouteIntakeRoute(const RouteContext& ctx);
ApiReply BonusRunRoute(const RouteContext& ctx);

ApiReply ImportMpesaRoute(const RouteContext& ctx);
ApiReply AssignUnmatchedRoute(const RouteContext& ctx);
ApiReply TemplateRoute(const RouteContext& ctx);
ApiReply ReportPreviewRoute(const RouteContext& ctx);
ApiReply ExportReportsRoute(const RouteContext& ctx);

// account_routes.cc
ApiReply FarmerAccountRoute(const RouteContext& ctx);
ApiReply DaySummaryRoute(const RouteContext& ctx);

}  // namespace zc
