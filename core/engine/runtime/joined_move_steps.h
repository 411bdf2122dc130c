// The quiet steps of a run of worklist entries whose state fires, first and for certain, the
// event its machine's neighbour plan joined (NeighbourFetch::joined: a move by a cell choice and
// a literal layer write where it arrives), in a turn with the logs closed that arms no wakes:
// walkers climbing a layer they feed. They step in a loop of their own that reads the cells,
// steps the entity and writes the layer with what the plan and the archetype hold looked up
// once, rather than through the quiet step, the event and the actions at every entry.
//
//   i = StepJoinedMoves(run, part, list, i, lane, neighboursAhead, lastFacts);   // the first entry not stepped
//
// Runs on the task of the partition that owns the entities.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/model/index.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/lane_rows.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/step_quiet.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

// Steps the worklist entries from position i on while each is a row of the lane's machine in
// its snapshot whose state fires the joined event of the machine's plan in
// `part.neighbourFetch`, as StepQuietly does in a run with the logs closed that neither gates on
// wakes nor runs an event clock; returns the position of the first entry it did not step (i
// when the entry at i is no such row, or the run is not such a run). `lastFacts` keeps the
// facts found as for ListedFacts, and the partition's step counts and position are kept up.
// After a step that left the move or the write to the general one, the loop returns for the
// lane to be taken again. The layer cells around an entry's location and its occupancy counts
// (FetchNeighbourCells) are fetched `neighboursAhead` entries ahead, nearer than its row.
int64_t StepJoinedMoves(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                        const LaneRows& lane, int64_t neighboursAhead, LastFacts& lastFacts);

}  // namespace ot::runtime
