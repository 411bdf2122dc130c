// The entity step: a due entity chooses one event of its state (by age bracket or policy
// table), fires it, records its decision, and arms its next wake with a sampled dwell.
//
//   model::StepResult r = Step(run, part, snap.h, snap.acc, /*requested=*/false, /*event=*/-1);
//
// Runs on the task of the partition that owns the entity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/model/action.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/message.h"
#include "core/engine/model/state.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Steps one entity. `view` is the entity's row in the live store (h's archetype and row, or
// empty for a row the store does not hold). `requested` records the effects even when the event
// log is off (a step request); `requestedEvent` is the index of the event asked for on the
// entity's state, -1 for none.
model::StepResult Step(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
                       bool requested, int64_t requestedEvent);

// Steps one entity as Step(run, part, h, view, false, -1) does, for a caller that reads
// nothing of the result: a turn's steps while the event log is off.
void StepUnreported(Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view);

// The step scratch, emptied for the actions of an event about to fire.
inline Scratch& FreshStepScratch(PartitionRuntime& part) {
  Scratch& scratch = part.scratch.step;
  // Clearing an empty map still calls out to free its (absent) nodes.
  if (!scratch.bindings.empty()) scratch.bindings.clear();
  scratch.selfWakeArmed = false;
  scratch.executed.clear();
  scratch.spawned.clear();
  scratch.updates.clear();
  return scratch;
}

// Executes a fired event's actions in order for the entity in `view`, each through
// ExecuteAction in the step scratch, emptied first; with `recordEffects` the scratch's
// executed, spawned and updates lists get what they did. Whether an action armed the entity's
// wake.
bool FireActions(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 std::span<const model::Action> actions, bool recordEffects);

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
// Draws from the partition's random stream.
int64_t SampleDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                    const model::Dwell& dwell, const model::Message* message);

// A computed dwell's parameters evaluated for the entity, held within range (each parameter
// that had to be moved counts one "clamped" fault at its site), then sampled.
int64_t SampleComputedDwell(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                            const model::ComputedDwell& dwell, const model::Message* message);

// The parameters of a computed dwell, in the order they are evaluated and clamped.
enum class DwellSlot : uint8_t { kValue = 0, kMin = 1, kMax = 2, kMean = 3, kStd = 4 };

// The fault site of one parameter of a computed dwell: the address of that parameter within
// the dwell, which the compiled config keeps in place for the life of the run. A fault report
// recognises a dwell site by comparing against DwellSite of the config's computed dwells.
const void* DwellSite(const model::ComputedDwell& dwell, DwellSlot slot);

}  // namespace ot::runtime
