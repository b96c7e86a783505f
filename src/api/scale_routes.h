// ScaleRoutes: the request hook that serves the scale, without the ledger lock so that the
// weigh-in form's frequent looks never wait behind a posting. "GET /api/scale" answers the
// scale's settings and its latest reading; "POST /api/scale-settings" saves new settings under
// the ledger lock and points the reader at them. Safe from any thread.
#pragma once

#include "api/request_hook.h"

namespace zc {

class LedgerRouter;
class ScaleReader;

class ScaleRoutes : public RequestHook {
 public:
  // Both are used, not owned, and must outlive this object.
  ScaleRoutes(LedgerRouter& ledger, ScaleReader& reader) : ledger_(ledger), reader_(reader) {}

  std::optional<ApiReply> Handle(ApiRequest& request) override;

 private:
  ApiReply Reading(const ApiRequest& request);
  ApiReply SaveSettings(ApiRequest& request);

  LedgerRouter& ledger_;
  ScaleReader& reader_;
};

}  // namespace zc
