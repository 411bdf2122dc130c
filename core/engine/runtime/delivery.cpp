/*
 * Accepts messaging calls without running any handler: queuing and delivery do nothing, and only
 * the drain changes partition state.
 */
#include "core/engine/runtime/delivery.h"

// Message queuing and delivery. Not built yet: messages are dropped.

namespace ot::runtime {

void EnqueueMessage(Experiment&, PartitionRuntime&, model::EntityHandle, model::EntityHandle, model::MessageIdx,
                    std::vector<model::PayloadValue>, int64_t, int64_t) {}

// The outcome is kOK even though the payload is empty, and no fault is recorded, so callers carry
// on as after a successful build.
std::pair<std::vector<model::PayloadValue>, calc::Outcome> BuildMessagePayload(const eval::Context&,
                                                                               const store::ArchetypeView&,
                                                                               const model::StateMachine&,
                                                                               const model::Action&, eval::Faults&) {
  return {{}, calc::Outcome::kOK};
}

// Needs a non-null cascade. Popped entries never reach DeliverEnvelope, so nothing is queued
// meanwhile and three entries take exactly three pops.
void DrainCascade(Experiment&, PartitionRuntime& part) {
  while (!part.cascade->Empty()) part.cascade->Pop();
}

void DeliverEnvelope(Experiment&, PartitionRuntime&, const queue::Envelope&) {}

}  // namespace ot::runtime
