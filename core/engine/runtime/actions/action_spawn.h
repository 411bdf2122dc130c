// The new_entity action: a new entity of another (or the same) machine, created pending with
// its reference slots, field overrides and initial state, made active at once when its
// visibility is instant under asynchronous update, bound by name for later actions of the same
// event, and added to the collections of the entities it references.
//
//   model::EntityHandle child = ExecuteNewEntity(run, part, ctx, h, view, action, scratch);
//
// A creation that fails is logged (error level and a spawn_dropped row) and gives {-1, 0}.
// Runs on the task of the partition that owns the acting entity, with that partition's creator.
#pragma once

#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/store/creator.h"

namespace ot::runtime {

// Runs a new_entity action; the new entity's handle, or {-1, 0}.
model::EntityHandle ExecuteNewEntity(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                     model::EntityHandle h, const store::ArchetypeView& view,
                                     const model::Action& action, Scratch& scratch);

// The field values the action gives the new entity, in the Overrides of the scratch's spawn
// input; values that cannot be had are left out (the field keeps its default) and fault
// outcomes counted under surface "new_entity field".
void SpawnOverrides(const model::Config& cfg, const eval::Context& ctx, const store::ArchetypeView& view,
                    const model::Action& action, Scratch& scratch, eval::Faults& faults);

}  // namespace ot::runtime
