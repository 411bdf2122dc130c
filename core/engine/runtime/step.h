// The entity step: a due entity chooses one event of its state (by age bracket or policy
// table), fires it, records its decision, and arms its next wake with a sampled dwell.
//
//   model::StepResult r = Step(run, part, snap.h, snap.acc, /*requested=*/false, /*event=*/-1);
//
// Runs on the task of the partition that owns the entity.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/model/age_matrix.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/message.h"
#include "core/engine/model/state.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Steps one entity. `requested` records the effects even when the event log is off (a step
// request); `requestedEvent` is the index of the event asked for on the entity's state, -1 for
// none.
model::StepResult Step(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
                       bool requested, int64_t requestedEvent);

// The policy table row selected by the entity's policy field, when the state is bound to a table.
std::optional<model::AgeMatrix> ResolvePolicyProbs(store::Frames frames, const model::State& state,
                                                   const store::ArchetypeView& view, const model::Config& cfg);

// Writes the entity's next-wake turn and, when the partition has a wake queue and the turn is
// not "never", queues it.
void SetWake(PartitionRuntime& part, const store::ArchetypeView& view, int64_t wakeTurn);

// Samples the state's dwell and sets the next wake; whether it armed.
bool ArmDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view, const model::State& state);

// The arming rule at the end of every step and every message handler.
void FinishStepArming(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                      const model::State* stateAfter, bool selfArmed);

// A delay in turns from a static or computed dwell; `message` is the handled message or null.
int64_t SampleDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                    const model::Dwell& dwell, const model::Message* message);

}  // namespace ot::runtime
