/*
 * Both functions leave their arguments untouched and return fixed results, so a call changes
 * neither the run, the partition nor the entity.
 */
#include "core/engine/runtime/updates.h"

// Field updates. Not built yet: nothing is written.

namespace ot::runtime {

std::vector<model::ResolvedUpdate> ExecuteUpdate(Experiment&, PartitionRuntime&, const eval::Context&,
                                                 model::EntityHandle, store::ArchetypeView, const model::Action&,
                                                 Scratch&, bool) {
  // The list is empty whatever the recording flag says.
  return {};
}

std::pair<const model::PayloadValue*, calc::Outcome> UpdateValue(Experiment&, PartitionRuntime&, const eval::Context&,
                                                                 model::EntityHandle, const store::ArchetypeView&,
                                                                 const model::Action&, eval::Surface,
                                                                 model::PayloadValue&) {
  // The null pointer goes with kNoValue, and the caller's buffer is left as it was.
  return {nullptr, calc::Outcome::kNoValue};
}

}  // namespace ot::runtime
