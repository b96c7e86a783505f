// The text of the SMS receipt a farmer gets for a delivery, kept to one SMS: at most 160
// characters of the GSM alphabet. Stateless; safe from any thread.
//
//   <co-op name>: Ticket <ticket no>, <date> <session>. Net <quantity> <unit>,
//   credited KES <amount>. Season total <quantity> <unit>.
//
// The season total is the farmer's delivered quantity after this delivery (the ticket's
// cumulative_qty_after, the quantity a seasonal bonus is declared on). When the text would be
// longer than one SMS, parts go in a fixed order: the session, then the season total, then the
// co-op name is shortened and at last left out. Numbers are never cut; the texts typed into the
// ledger are cut to a bound first (date 16, session 16, unit 8 characters), so the text without
// the co-op name always fits.
#pragma once

#include <string>

#include "ledger/ledger_records.h"

namespace zc {

std::string SmsReceiptText(const TWeighInRecord& weigh_in, const TCoopSettings& settings);

}  // namespace zc
