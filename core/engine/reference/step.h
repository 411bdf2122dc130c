// One entity's step: its state's probability row by age, the conditions of every event, the
// selector's choice, the age and turn fields, the decision row and the fired event's actions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/machine.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/creation.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

// What one step leaves for the logs.
struct StepRecord {
  bool Stepped = false;                                 // false: the entity has no state
  std::optional<telemetry::DecisionLogEntry> Decision;  // present when `decisions` was asked for
  std::vector<telemetry::EventLogEntry> Events;         // messages sent, then the fired event's actions
};

// Steps `e` (handle `self`) of machine `m` in the turn of `t`; the entity's age counts from its
// entry turn to that turn. Under a wake-gated regime the step arms the entity's next wake from
// its dwell. `e` must not be a row of the machines a spawn of this step appends to (the caller
// steps a copy).
StepRecord StepEntity(const TurnContext& t, const model::StateMachine& m, Handle self, Entity& e);

}  // namespace ot::reference
