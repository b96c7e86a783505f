// Writing one centre's batch at the head office: the rows upserted by (centre, epoch, id) in one
// PostgreSQL transaction together with the centre's high-water mark, so that a batch sent twice
// (the centre crashed before it heard the commit) changes nothing.
//
// Epochs: a centre's ids rewind when its books are restored from a backup, and it ships them
// again under a new epoch. Rows of the new epoch are kept beside the old ones, while the views
// (live_*) keep showing the old epoch, until the batch that completes the new epoch's books
// commits: in that same transaction the live epoch moves to the new one, the old epoch's rows are
// deleted and the old epoch is retired, so the head office never counts a row twice nor shows a
// half-shipped centre. A batch of a retired epoch, or of the live epoch once a newer one is being
// shipped (a shipper that was mid-batch during the restore), is refused. An epoch the head office
// has not seen is taken as the newer: the current one, unless live, is retired with its rows.
#pragma once

#include <cstdint>
#include <string>

#include "ledger/shipped_rows.h"

namespace zc {

class PgConnection;

enum class ShipmentOutcome {
  kApplied,       // committed: the centre may acknowledge up to the batch's last_seq
  kAlreadyHeld,   // every entry was at or below the high-water mark: acknowledge as well
  kRetiredEpoch,  // the epoch was replaced at the head office: acknowledge nothing, read again
};

// Applies the batch in one transaction; raises PgError (nothing written) when PostgreSQL fails,
// std::invalid_argument (nothing written) for a row that does not match its table's description.
// REQUIRES: each row at most once (as ReadShipment reads them).
ShipmentOutcome ApplyShipment(PgConnection& connection, const std::string& centre_code,
                              const TShipment& shipment);

// A centre code is 1 to 32 letters, digits, '-' or '_'.
bool IsValidCentreCode(const std::string& code);

}  // namespace zc
