// The population bound of a run: the most rows one machine may hold, and the entity ids left.
//
//   if (!RoomToGrow(run, part, target, 1)) return {};   // the birth is left out
//
// A birth that would pass the bound, or need an id past the largest, is refused before any row
// is made: the refusal is kept in the partition's growthErr (the first of the turn, logged
// once), the turn goes on without the birth, and the loop stops with the error once the turn
// has closed. Runs on the partition's task.
#pragma once

#include <cstdint>

#include "core/engine/model/entity_id.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// The refusal behind RoomToGrow's false.
bool RefuseGrowth(Experiment& run, PartitionRuntime& part, const store::Archetype& a, int64_t n);

// Whether the machine can take `n` more rows within the bound and the ids; false, with the
// refusal recorded in the partition, when it cannot.
inline bool RoomToGrow(Experiment& run, PartitionRuntime& part, model::MachineIdx m, int64_t n) {
  const store::Archetype* a = run.Store->Archetype(m);
  if (a == nullptr) return true;  // creation reports an unknown machine itself
  if (a->TotalCount <= run.populationBound - n && a->NextID() <= model::kMaxEntityID - n) [[likely]]
    return true;
  return RefuseGrowth(run, part, *a, n);
}

}  // namespace ot::runtime
