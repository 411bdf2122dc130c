// What entities do on the environment: a move changes the tracked location field and the
// occupancy, an update of env.<layer> writes one cell, a newly active entity is placed where
// its tracked field says, and a new entity's computed fields are initialised.
#pragma once

#include <cstdint>
#include <vector>

#include "base/canonjson/json.h"
#include "base/random/pcg.h"
#include "core/engine/model/action.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

// Carries out the move `a` of entity `e`, recording the new location or the reason it did not
// move in `entry`.
void Move(const model::Action& a, const model::StateMachine& m, Entity& e, Firing& f, telemetry::EventLogEntry& entry);

// Writes the resolved update value `v` (recorded as `recorded`) into the cell the update's
// `at` names, recording the write or the reason it did not happen in `entry`.
void WriteLayer(const model::Action& a, const model::StateMachine& m, const Entity& e, Firing& f,
                const model::PayloadValue& v, canonjson::Value recorded, telemetry::EventLogEntry& entry);

// Enters a newly active entity of machine `machine` into the occupancy at its first tracked
// field's location.
void Place(World* world, model::MachineIdx machine, const model::StateMachine& m, const Entity& e);

// Evaluates the init expressions of a new entity's fields in order, except the `overridden`
// ones, over its own initial values, the live world and `rng`. A tracked location must be a
// passable cell; what gives no value leaves the field as it was.
void InitFields(const model::StateMachine& m, Entity& e, const std::vector<model::FieldIdx>& overridden, int64_t turn,
                random::Pcg& rng, const World* live);

}  // namespace ot::reference
