// The shipper's loop, in process: a ledger's outbox applied at the head office in batches until
// it is empty, each batch acknowledged, for tests of what the head office then holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "headoffice/head_office_shipment.h"
#include "ledger/coop_db.h"

namespace zc::testing {

inline void ShipAll(TCoopDB& db, PgConnection& pg, const std::string& centre, int32_t limit = 1000) {
  for (;;) {
    const TShipment batch = db.ReadShipment(0, limit);
    ASSERT_NE(ApplyShipment(pg, centre, batch), ShipmentOutcome::kRetiredEpoch);
    if (batch.first_seq == 0) return;
    ASSERT_TRUE(db.AcknowledgeOutbox(batch.epoch, batch.last_seq));
  }
}

}  // namespace zc::testing
