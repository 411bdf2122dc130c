// The quiet steps of a run of worklist entries whose state fires, first and for certain, the
// event its machine's neighbour plan joined (NeighbourFetch::joined: a move by a cell choice and
// a literal layer write where it arrives), in a turn with the logs closed that arms no wakes:
// walkers climbing a layer they feed. They step in a loop of their own that reads the cells,
// steps the entity and writes the layer with what the plan and the archetype hold looked up
// once, rather than through the quiet step, the event and the actions at every entry.
//
//   i = StepJoinedMoves(run, part, list, i, lane, lastFacts);   // the first entry not stepped
//
// Runs on the task of the partition that owns the entities.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/model/index.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/step_quiet.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

// What the loop reads of the turn loop's lane, a flat machine's archetype looked up once. It
// holds while the archetype's row count is `rows`.
struct JoinedMoveLane {
  model::MachineIdx machine = -1;
  store::Archetype* arch = nullptr;
  int64_t rows = 0;
  const store::SystemCells* snapshotCells = nullptr;  // the rows' cells in the snapshot
  int64_t snapshotRows = 0;
  // The cells of a row of the machine in its snapshot fetched ahead of its step, the
  // snapshot's system cells first, and how far ahead in the list; the layer cells around a
  // row's location and its occupancy counts (FetchNeighbourCells) are fetched nearer.
  std::span<const CellColumn> fetchCells{};
  int64_t fetchAhead = 0;
  int64_t neighboursAhead = 0;
  // Fetches the step cells of an entry of another machine ahead of its step.
  void (*fetchOther)(void* context, EntitySnap entry) = nullptr;
  void* fetchContext = nullptr;
};

// Steps the worklist entries from position i on while each is a row of the lane's machine in
// its snapshot whose state fires the joined event of the machine's plan in
// `part.neighbourFetch`, as StepQuietly does in a run with the logs closed that neither gates on
// wakes nor runs an event clock; returns the position of the first entry it did not step (i
// when the entry at i is no such row, or the run is not such a run). `lastFacts` keeps the
// facts found as for ListedFacts, and the partition's step counts and position are kept up.
// After a step that left the move or the write to the general one, the loop returns for the
// lane to be taken again.
int64_t StepJoinedMoves(Experiment& run, PartitionRuntime& part, std::span<const EntitySnap> list, int64_t i,
                        const JoinedMoveLane& lane, LastFacts& lastFacts);

}  // namespace ot::runtime
