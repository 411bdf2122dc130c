// Messages between entities: what a send leaves in the partition's cascade, and one delivery of
// it to its recipient's handlers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/canonjson/json.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/model/config.h"
#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

struct Envelope {
  Handle Recipient{};
  Handle Sender{};
  model::MessageIdx Message = 0;
  int64_t Depth = 0;                           // 1 for a message a step sent, one more per handler it passed through
  int64_t When = 0;                            // the turn it is delivered in
  std::vector<model::PayloadValue> Payload{};  // by key of the message's schema
};

// A payload as the event log shows it: each key that holds a value, a float as a float and
// anything else as its integer.
canonjson::Value::Object PayloadLog(const model::Config& cfg, model::MessageIdx msg,
                                 const std::vector<model::PayloadValue>& payload);

// The value at `read`'s slot of the handled message, as Holds and updates read it: missing
// without a message, beyond the payload or for an absent value; narrowing for a value of
// another kind or taxonomy.
struct PayloadAnswer {
  model::PayloadValue Value{};
  calc::Outcome Outcome = calc::Outcome::kOK;
};
PayloadAnswer ReadPayload(const Envelope* msg, const model::PayloadRead& read);

using Cascade = std::deque<Envelope>;

// The event-log entries of a message seen at its recipient ("message_delivered" or
// "message_dropped" with `reason`).
telemetry::EventLogEntry MessageEvent(const model::Config& cfg, const Population& pop, const Envelope& env,
                                      int64_t turn, const char* action, const char* reason);

}  // namespace ot::reference
