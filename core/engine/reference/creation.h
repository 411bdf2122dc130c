// New entities: a spawn action's child or a spawn policy's birth, made pending in its machine's
// rows with the machine's initial values and the next id of its machine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/canonjson/json.h"
#include "base/random/pcg.h"

#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

// Where new entities go: the population, by machine index the last id handed out, and the
// texts of the partition's dimension cells, which the texts its new entities draw join.
struct Births {
  Population* Pop = nullptr;
  std::vector<int64_t> LastID{};
  model::DimensionRegistry Dimensions{};
};

// The last id of each machine's rows.
std::vector<int64_t> LastIDs(const model::Config& cfg, const Population& pop);

// Appends a pending entity of machine `m` in state `state` (the initial state when -1) and
// returns its row: the machine's initial values, its id, the `overrides` written over them,
// then its taxonomy and catalog fields drawn from `rng`.
size_t Create(const model::Config& cfg, Births& births, model::MachineIdx m, model::StateIdx state, random::Pcg& rng,
              const std::vector<std::pair<model::FieldIdx, Cell>>& overrides = {});

// Writes `turn` into each of the timestamp fields that holds no turn yet (a negative value):
// the create timestamps when an entity becomes active, a state's enter timestamps on entry.
void Stamp(Entity& e, const std::vector<model::FieldIdx>& fields, int64_t turn);

// The "entity_created" entry of an entity that became active: its state, every field that is not
// the system's and the display ids of its references.
// `dims` holds the texts of the partition's dimension cells.
telemetry::EventLogEntry CreatedEntry(const model::Config& cfg, const Population& pop, const model::StateMachine& m,
                                      const Entity& e, int64_t turn, const model::DimensionRegistry& dims);

// A dimension field's text as the logs show it; null for an index outside the registry.
canonjson::Value DimensionText(const model::DimensionRegistry& dims, int64_t idx);

// The machine name without spaces, "-" and the entity's id zero-padded; empty without an id.
std::string DisplayID(const model::StateMachine& m, const Entity& e);

}  // namespace ot::reference
