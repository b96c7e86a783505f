// The hardware routes: GET or POST "/api/quorvi/hardware/scan", POST "/api/quorvi/hardware/print"
// (text, or the test page when there is none) and POST "/api/quorvi/hardware/cash-drawer" (the
// drawer-kick pulse sent raw through the receipt printer). Run on connection threads; the suite
// lock is held only to read the settings and to keep the scan, never while a program runs.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

// ESC p 0 25 250: pulse drawer pin 2 on for 25 and off for 250 units, then a NUL.
inline constexpr char kDrawerKick[] = {0x1B, 0x70, 0x00, 0x19, static_cast<char>(0xFA), 0x00};

ApiReply HardwareScan(TQuorviManager& suite, ApiRequest& request);
ApiReply PostHardwarePrint(TQuorviManager& suite, ApiRequest& request);
ApiReply PostCashDrawer(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
