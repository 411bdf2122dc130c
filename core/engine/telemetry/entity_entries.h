// Event-log entries built from the entity store: display ids, the "entity_created" entry of an
// entity that became active, and the entries of the actions a fired event or a chosen handler
// ran.
//
//   std::string id = EntityDisplayID(store, h);                  // "Cow-00000007", or ""
//   EventLogEntry created = BuildEntityCreatedEntry(store, h, turn, &cfg);
//   for (EventLogEntry& e : BuildActionEntries(store, h, turn, step, cfg)) writer.Log(std::move(e));
//
// Reads go through the store's live frame, on the task of the partition that owns the entity or
// while no run is in progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "core/engine/model/config.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/step_result.h"
#include "core/engine/store/entity_store.h"
#include "core/engine/telemetry/entries.h"

namespace ot::telemetry {

// The machine name without spaces, "-" and the entity's "ID" field zero-padded to 8 digits;
// empty when the entity cannot be read or its machine has no field "ID".
std::string EntityDisplayID(store::EntityStore& st, model::EntityHandle h);

// The entry of an entity that became active: its state as to_state, its non-system field values
// (timestamp fields as RFC 3339 texts when `cfg` has timing; null for a negative turn) and the
// display ids of the targets of its set reference slots. Only the timing of `cfg` (may be null)
// is read.
EventLogEntry BuildEntityCreatedEntry(store::EntityStore& st, model::EntityHandle h, int64_t turn,
                                      const model::Config* cfg);

// One or more entries per executed action of a step result, in order:
//   transition                 to_state = the target state
//   update, aggregate, move    one entry per resolved update: {"reason": ...} for a refused write,
//                              else the operator and {field: value} (a location as its display
//                              text, a dimension as the entity's label), with "at" for a layer
//                              cell and "indirect_path" for a write through a reference path
//   new_entity                 the machine created and, in order, the next spawned entity's id
//   set_reference              the scanned machine, the slot's current target, {"reference": slot}
//   any other                  the base entry (type, event name, from state)
std::vector<EventLogEntry> BuildActionEntries(store::EntityStore& st, model::EntityHandle h, int64_t turn,
                                              const model::StepResult& result, const model::Config& cfg);

// A plain value as JSON: absent as null, a dimension index as its number, a list or mapping as
// its JSON text.
canonjson::Value JSONValue(const model::PlainValue& value);

}  // namespace ot::telemetry
