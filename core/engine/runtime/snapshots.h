// Run snapshots: the entity tables of a partition's machines and the environment's cells,
// stamped with a turn and sent to the run outputs' sink.
//
//   OT_RETURN_IF_ERROR(WriteDueSnapshots(run, part, part.turn, part.lastTurn));   // at a turn's close
//
// Called by the partition's own task; each partition writes only its own machines' tables.
#pragma once

#include <cstdint>

#include "base/errors/status.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"

namespace ot::runtime {

// Writes the partition's snapshot of `turn` when snapshot settings and run outputs are both
// set and the turn is due: `lastTurn` (the last turn of the run call), an interval of 1 or
// less, or `turn` a multiple of the interval. The turn loop calls it with turn 0 when the
// partition opens its first turn (after the spawn and activation phases), and with the
// partition's turn at every close.
Status WriteDueSnapshots(Experiment& run, PartitionRuntime& part, int64_t turn, bool lastTurn);

}  // namespace ot::runtime
