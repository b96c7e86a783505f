// The messaging routes: "/api/quorvi/sms/send" (MSpace or the GSM modem),
// "/api/quorvi/messaging/send" (SMS, e-mail or WhatsApp) and "/api/quorvi/provider-request"
// (a support ticket asking the vendor for a provider). Run on connection threads; the suite
// lock is held only while the settings are read, never while a provider answers.
#pragma once

#include "api/api_reply.h"
#include "api/api_request.h"

namespace zc {

class TQuorviManager;

ApiReply PostSmsSend(TQuorviManager& suite, ApiRequest& request);
ApiReply PostMessagingSend(TQuorviManager& suite, ApiRequest& request);
ApiReply PostProviderRequest(TQuorviManager& suite, ApiRequest& request);

}  // namespace zc
