// HeadOfficeServer: the head office's read-only view of every centre's books, served from
// PostgreSQL (`zarvo-coop --head-office URL`): the dashboard page (ui/head-office.html, with the
// shell's stylesheet and scripts) and the JSON routes it reads. Every request passes the origin
// guard, then HeadOfficeAccess; the routes read through HeadOfficeReader and never write.
// Owned by the main thread; Stop may be called from any thread.
//
//   GET  /api/head-office/overview            the totals by centre and for the society, and
//                                             each centre's shipping lag
//   GET  /api/head-office/intake?date=        a day's intake by centre and session (default
//                                             today, the head office's local date)
//   GET  /api/head-office/farmer?farmerNo=&from=&to=   a farmer's account across the centres
//   GET  /api/head-office/payroll[?centre=]   the payroll by centre, or one centre's by farmer
//   POST /api/head-office/sign-in {"key"}, POST /api/head-office/sign-out
#pragma once

#include <cstdint>
#include <string>

#include "api/head_office_access.h"
#include "api/http_listener.h"
#include "api/origin_guard.h"
#include "api/static_files.h"
#include "headoffice/head_office_reader.h"
#include "suite/core/shell_assets.h"

namespace zc {

class HeadOfficeServer {
 public:
  // url: the head office's PostgreSQL, its schema already migrated; ui_dir, the pages' folder,
  // ends in "/".
  HeadOfficeServer(std::string url, const std::string& ui_dir, uint16_t port,
                   const std::string& access_key);
  ~HeadOfficeServer();  // Stop, then Join
  HeadOfficeServer(const HeadOfficeServer&) = delete;
  HeadOfficeServer& operator=(const HeadOfficeServer&) = delete;

  void Start() { listener_.Start(); }
  bool WaitUntilListening() { return listener_.WaitUntilListening(); }
  uint16_t Port() const { return listener_.Port(); }
  void Stop();
  void Join() { listener_.Join(); }

  // One request, as the listener hands it over.
  ApiReply Handle(ApiRequest& request);

 private:
  ApiReply Dispatch(ApiRequest& request);
  ApiReply Overview(ApiRequest& request);
  ApiReply Intake(ApiRequest& request);
  ApiReply Farmer(ApiRequest& request);
  ApiReply Payroll(ApiRequest& request);

  const OriginGuard origin_guard_;
  HeadOfficeAccess access_;
  HeadOfficeReader reader_;
  ShellAssets shell_assets_;
  StaticFiles static_files_;
  HttpListener listener_;  // last: its threads use everything above
};

}  // namespace zc
