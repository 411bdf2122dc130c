// The grid cells around an entity that its move reads and changes, fetched ahead of its step
// by the turn loop.
//
//   run.machinePlans.neighbours[m] = NeighbourFetchOf(run, m);            // once per turn
//   FetchNeighbourCells(run.machinePlans.neighbours[m], m, location);     // a few entries ahead
//
// A move whose direction reads the layer cells next to the location it moves (a lowered
// kCellReads of the location's register) waits on those reads first thing in its step, and on
// a shuffled worklist each is a cache miss. The step is too long for the processor to reach
// the next entity's reads while they come, so they are asked for a few entries ahead, once the
// entity's location cell (fetched further ahead with its row) is at hand: the layer's rows
// above, at and below the location, and the occupancy counts the move changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "core/engine/calc/cell_choice.h"
#include "core/engine/model/action.h"
#include "core/engine/model/index.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/space/world.h"

namespace ot::runtime {

class Experiment;

// What the turn loop fetches around a machine's entities: nothing when `reading` is null.
struct NeighbourFetch {
  const space::World* reading = nullptr;  // the world the direction's reads read
  const space::World* live = nullptr;     // the world whose occupancy the move changes
  int64_t layer = -1;                     // the layer those reads read, a float layer of `reading`
  model::FieldIdx field = -1;             // the location field the move moves
  const model::Action* move = nullptr;    // the move
  // The move's direction when its program only picks a direction by comparing those cells
  // around the location it moves (read in its own frame): the quiet move reads them itself.
  std::optional<calc::CellChoice> choice{};
};

// The plan of machine `m`'s first move that reads neighbour cells of the location it moves;
// none without a grid, for a machine without such a move, or for a layer not held as floats.
NeighbourFetch NeighbourFetchOf(const Experiment& run, model::MachineIdx m);

// Fetches the cells of `plan` around `at`, an entity's location, for machine `m`. The
// neighbours across a wrapped edge are fetched as the cells of the grid's far side and those
// across a bounded edge as some cell near it: a fetch is only a hint, and such cells are few.
// Always inlined: a call to a function that only prefetches counts as free of effects, and the
// compiler drops it.
[[gnu::always_inline]] inline void FetchNeighbourCells(const NeighbourFetch& plan, model::MachineIdx m,
                                                       spatial::LocationID at) {
  const space::World& w = *plan.reading;
  const std::optional<int64_t> index = w.Index(at);
  if (!index) return;
  const auto* floats = std::get_if<std::shared_ptr<spatial::FloatCells>>(&w.Layer(plan.layer).Cells);
  if (floats == nullptr) return;
  const double* values = (*floats)->Values.data();
  const int64_t cells = w.CellCount();
  const int64_t cell = *index;
  const int64_t above = cell >= w.Cols() ? cell - w.Cols() : cell - w.Cols() + cells;
  const int64_t below = cell + w.Cols() < cells ? cell + w.Cols() : cell + w.Cols() - cells;
  __builtin_prefetch(values + above);
  __builtin_prefetch(values + (cell > 0 ? cell - 1 : cell));
  __builtin_prefetch(values + (cell + 1 < cells ? cell + 1 : cell));
  __builtin_prefetch(values + below);
  plan.live->PrefetchOccupants(m, at);
}

}  // namespace ot::runtime
