/*
 * Counts each step on its partition and otherwise leaves the entity as it is: no event is chosen,
 * no random number drawn and no wake written.
 */
#include "core/engine/runtime/step.h"

// The entity step. Not built yet: a step stays in its state.

namespace ot::runtime {

model::StepResult Step(Experiment&, PartitionRuntime& part, model::EntityHandle, store::ArchetypeView, bool, int64_t) {
  ++part.steps;
  return {};
}

std::optional<model::AgeMatrix> ResolvePolicyProbs(store::Frames, const model::State&, const store::ArchetypeView&,
                                                   const model::Config&) {
  // Empty means no policy row is in force, whatever the state's binding.
  return std::nullopt;
}

void SetWake(PartitionRuntime&, const store::ArchetypeView&, int64_t) {}

// False reports that no wake was armed.
bool ArmDwell(Experiment&, PartitionRuntime&, const store::ArchetypeView&, const model::State&) { return false; }

void FinishStepArming(Experiment&, PartitionRuntime&, const store::ArchetypeView&, const model::State*, bool) {}

int64_t SampleDwell(Experiment&, PartitionRuntime&, const store::ArchetypeView&, const model::Dwell&,
                    const model::Message*) {
  // A fixed delay of one turn, whatever the dwell: counted from turn 7 it ends at turn 8.
  return 1;
}

}  // namespace ot::runtime
