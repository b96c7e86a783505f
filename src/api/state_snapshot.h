// The state document served at GET /api/state: settings, totals, progress and the ledger lists,
// written straight into JSON text in member order. Runs under the ledger lock.
#pragma once

#include <string>

#include "api/json_text.h"
#include "ledger/ledger_records.h"

namespace zc {

class TCoopDB;

std::string BuildStateJson(TCoopDB& db);
// The "settings" object (the same keys are accepted by POST /api/settings).
void BuildSettingsJson(JsonWriter& out, const TCoopSettings& settings);
void AddMilestone(JsonWriter& out, const char* code, const char* title, const char* desc,
                  const char* icon, bool unlocked);

}  // namespace zc
