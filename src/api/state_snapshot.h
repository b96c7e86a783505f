// The state document served at GET /api/state: settings, totals, progress and the ledger lists,
// written straight into JSON text in member order, in full or as the changes since a cursor.
// Runs under the ledger lock.
#pragma once

#include <string>
#include <string_view>

#include "api/json_text.h"
#include "ledger/ledger_records.h"

namespace zc {

class TCoopDB;

// A state reply: the document and the cursor (X-State-Cursor) naming the state it shows.
struct StateReply {
  std::string json;
  std::string cursor;
};

// The full document.
std::string BuildStateJson(TCoopDB& db);
StateReply BuildStateReply(TCoopDB& db);
// The changes since the cursor: the same members, except that "farmers" holds only the farmers
// added or changed since it and "unmatchedMpesa" only the receipts that entered the open list,
// followed by "closedUnmatchedIds" (receipts that left it) and "cursor". A cursor this
// connection cannot answer from (malformed, of another run, older than another connection's
// commit) gets the full document instead.
StateReply BuildStateReplySince(TCoopDB& db, std::string_view since);
// The "settings" object (the same keys are accepted by POST /api/settings).
void BuildSettingsJson(JsonWriter& out, const TCoopSettings& settings);
void AddMilestone(JsonWriter& out, const char* code, const char* title, const char* desc,
                  const char* icon, bool unlocked);

}  // namespace zc
