// The actions of a fired event, carried out on the reference's records: a transition enters a
// state, an update writes an own field by a literal.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/machine.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

// Carries out `a` for entity `e` of machine `m` at `turn` and returns the event-log entries it
// makes, with `base` (turn, entity, event, from state) filled in.
std::vector<telemetry::EventLogEntry> Execute(const model::Action& a, const model::StateMachine& m, Entity& e,
                                              int64_t turn, const telemetry::EventLogEntry& base);

}  // namespace ot::reference
