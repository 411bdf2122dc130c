// Field updates: update and aggregate actions writing fields, field families, path targets,
// bracket-selected fields and layer cells, with typed conversion and the fault rules.
//
// Runs on the partition's own task.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/action.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Applies an update (or aggregate) action; the ResolvedUpdate records when `recordEffects`.
std::vector<model::ResolvedUpdate> ExecuteUpdate(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                                 model::EntityHandle h, store::ArchetypeView view,
                                                 const model::Action& action, Scratch& scratch, bool recordEffects);

// The value an update would write, or none, with its outcome. `surface` is update (2) or
// set_next_wake (7); the value lives in `buffer` until the partition's next update.
std::pair<const model::PayloadValue*, calc::Outcome> UpdateValue(Experiment& run, PartitionRuntime& part,
                                                                 const eval::Context& ctx, model::EntityHandle h,
                                                                 const store::ArchetypeView& view,
                                                                 const model::Action& action, eval::Surface surface,
                                                                 model::PayloadValue& buffer);

}  // namespace ot::runtime
