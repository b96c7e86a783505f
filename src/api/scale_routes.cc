/*
 * Answers the scale's two requests. Reading turns a snapshot from the reader into JSON, waiting
 * for a newer one when asked to, and does not touch the ledger. SaveSettings stores new settings
 * in the database and hands them to the reader in the same locked step.
 */
#include "api/scale_routes.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "api/json_text.h"
#include "api/ledger_router.h"
#include "ledger/coop_db.h"
#include "api/scale_reader.h"

namespace zc {

namespace {

// Bounds how long a waiting request can hold its connection thread.
constexpr std::chrono::milliseconds kLongestWait{1000};

const char* StateName(ScaleState state) {
  switch (state) {
    case ScaleState::kStable:
      return "stable";
    case ScaleState::kMoving:
      return "moving";
    case ScaleState::kOverload:
      return "overload";
  }
  return "moving";
}

}  // namespace

std::optional<ApiReply> ScaleRoutes::Handle(ApiRequest& request) {
  if (request.method == "GET" && request.path == "/api/scale") return Reading(request);
  if (request.method == "POST" && request.path == "/api/scale-settings")
    return SaveSettings(request);
  // Another method on these paths, such as a POST to "/api/scale", also falls through to the next
  // step.
  return std::nullopt;
}

// "weight" is in kilograms, null while there is no fresh frame (or an overload); "state" is
// "stable", "moving", "overload" or "none". With "after" (a "sequence" answered before) the
// answer waits, up to a second, for something newer.
ApiReply ScaleRoutes::Reading(const ApiRequest& request) {
  uint64_t seen = 0;
  const std::string after = request.Param("after");
  // An "after" that is missing, does not start with a digit or is too large for 64 bits gets the
  // latest reading without a wait. Only the leading digits count, so "12x" waits for a change from
  // 12.
  const bool waits = !after.empty() &&
                     std::from_chars(after.data(), after.data() + after.size(), seen).ec ==
                         std::errc();
  const ScaleReading r = waits ? reader_.NextAfter(seen, kLongestWait) : reader_.Latest();
  JsonWriter out;
  out.BeginObject()
      .Member("ok", true)
      .Member("port", r.settings.port)
      .Member("baud", r.settings.baud)
      .Member("protocol", r.settings.protocol)
      .Member("connected", r.connected)
      .Member("error", r.error)
      .Key("weight");
  // An overload keeps its state in the answer but gives no weight, so that a page cannot take the
  // number for a real one.
  if (r.frame && r.frame->state != ScaleState::kOverload) {
    out.Number(r.frame->weight_kg);
  } else {
    out.Number(std::numeric_limits<double>::quiet_NaN());  // written as null
  }
  out.Member("unit", "kg")
      .Member("state", r.frame ? StateName(r.frame->state) : "none")
      .Member("ageMs", r.age_ms)
      .Key("sequence")
      .Integer(static_cast<int64_t>(r.sequence))
      .Key("protocols")
      .BeginArray();
  for (const ScaleFrameFormat& format : ScaleFrameFormats())
    out.BeginObject()
        .Member("protocol", format.protocol)
        .Member("example", format.example)
        .EndObject();
  out.EndArray().EndObject();
  return {200, out.Take()};
}

ApiReply ScaleRoutes::SaveSettings(ApiRequest& request) {
  const auto& body = request.JsonBody();
  if (!body) return ErrorReply(400, kUnreadableInput);
  const TScaleSettings settings{.port = TextMember(*body, "port"),
                                .baud = IntegerMember(*body, "baud", 9600),
                                .protocol = TextMember(*body, "protocol", "status_csv")};
  std::string error;
  // The reader is configured while the ledger lock is still held, so two saves at once reach it in
  // the order they were stored. It gets the settings as loaded back from the database, and a
  // refused save leaves it as it was.
  const bool saved = ledger_.Locked([&](TCoopDB& db) {
    if (!db.SaveScaleSettings(settings, error)) return false;
    reader_.Configure(db.LoadScaleSettings());
    return true;
  });
  if (!saved) return ErrorReply(400, error);
  return PlainSuccess();
}

}  // namespace zc
