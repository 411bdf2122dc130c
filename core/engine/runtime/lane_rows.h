// What the turn loop's own step loops (stay pairs, joined moves) read of a run of worklist
// entries of one flat machine: its archetype as the quiet lane looked it up once, and how to
// fetch the cells of an entry ahead of its step.
//
//   if (at < fetchEnd) FetchRowAhead(lane, at[ahead], machine, cells, snapshotRows, moreCells);
//
// Runs on the task of the partition that owns the entities.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/model/index.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/store/archetype.h"

namespace ot::runtime {

// A flat machine's archetype, looked up once. It holds while the archetype's row count is
// `rows`.
struct LaneRows {
  model::MachineIdx machine = -1;
  store::Archetype* arch = nullptr;
  int64_t rows = 0;
  const store::SystemCells* snapshotCells = nullptr;  // the rows' cells in the snapshot
  int64_t snapshotRows = 0;
  // The cells of a row of the machine in its snapshot fetched ahead of its step, the
  // snapshot's system cells first, and how far ahead in the list.
  std::span<const CellColumn> fetchCells{};
  int64_t fetchAhead = 0;
  // Fetches the step cells of an entry of another machine ahead of its step.
  void (*fetchOther)(void* context, EntitySnap entry) = nullptr;
  void* fetchContext = nullptr;
};

// Asks for the cells of `next` ahead of its step: through the lane's fetchOther for another
// machine's entry, else its cells in `cells`, the lane's snapshot cells, and its `moreCells`
// (the lane's fetchCells after the first), and its flag in `passive`, the lane's passive
// flags, unless null. The loops pass the lane's values they hold in locals: read again from
// the lane, they would be read after every write to a cell.
[[gnu::always_inline]] inline void FetchRowAhead(const LaneRows& lane, EntitySnap next, model::MachineIdx machine,
                                                 const store::SystemCells* cells, int64_t snapshotRows,
                                                 std::span<const CellColumn> moreCells,
                                                 const store::Flag* passive = nullptr) {
  if (next.Machine() != machine) {
    lane.fetchOther(lane.fetchContext, next);
  } else if (next.Row() < snapshotRows) {
    __builtin_prefetch(&cells[next.Row()]);
    for (const CellColumn& c : moreCells) __builtin_prefetch(c.At(next.Row()));
    if (passive != nullptr) __builtin_prefetch(&passive[next.Row()]);
  }
}

}  // namespace ot::runtime
