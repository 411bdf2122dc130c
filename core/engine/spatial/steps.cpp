/*
 * Searches outward from a target over the move bits of a topology and turns the distances into
 * first steps and all-pairs tables. FillField runs Search on a freshly cleared field for one
 * target, BuildTables once per open cell on a field it cleans itself. FirstStep reads a finished
 * field, looking for a neighbour one step nearer. Distances are counted from the target but read
 * as steps toward it, which relies on moves being allowed both ways.
 */
#include "core/engine/spatial/steps.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/engine/spatial/neighbour_cell.h"
#include "core/engine/spatial/neighbours.h"
#include "core/engine/spatial/walls.h"

namespace ot::spatialalgo {
namespace {

constexpr uint16_t kBlockedIndex = 65'535;
constexpr uint16_t kUnreachable = 65'535;

// Breadth-first search from an open target over a field that holds -1 everywhere; `queue`
// ends holding every cell reached, in the order reached (so a caller can reset just those).
void Search(const spatial::Topology& topology, int32_t target, std::vector<int32_t>& dist,
            std::vector<int32_t>& queue) {
  const spatial::Shape& shape = topology.Shape;
  const int slots = spatial::Directions(shape.Neighbourhood);
  const bool toroidal = shape.Boundary == spatial::Boundary::kToroidal;
  // On a bounded grid a set move bit means the neighbour is on the grid, so its cell is a
  // fixed offset away; only a torus needs the wrapped row and column.
  std::array<int32_t, 8> offset{};
  for (int slot = 0; slot < 8; ++slot) {
    // With 4 columns, south is 1 * 4 + 0 = 4 and south-east is 1 * 4 + 1 = 5.
    offset[static_cast<size_t>(slot)] = spatial::kOffsets[static_cast<size_t>(slot)].Row * shape.Cols +
                                        spatial::kOffsets[static_cast<size_t>(slot)].Col;
  }
  const std::span<const uint16_t> masks = topology.Masks;
  queue.clear();
  dist[static_cast<size_t>(target)] = 0;
  queue.push_back(target);
  // Cells are never popped and the queue grows during the loop, so it is read by index: a push may
  // move its storage.
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t cell = queue[head];
    const uint16_t mask = masks[static_cast<size_t>(cell)];
    const int32_t next = dist[static_cast<size_t>(cell)] + 1;
    for (int slot = 0; slot < slots; ++slot) {
      if ((mask & (1u << slot)) == 0) continue;
      const int32_t n = toroidal ? NeighbourCell(shape, cell / shape.Cols, cell % shape.Cols, slot)
                                 : cell + offset[static_cast<size_t>(slot)];
      int32_t& d = dist[static_cast<size_t>(n)];
      // The first arrival is along a shortest path, so a set distance is final and no cell is
      // queued twice.
      if (d != -1) continue;
      d = next;
      queue.push_back(n);
    }
  }
}

}  // namespace

void FillField(const spatial::Topology& topology, int64_t target, std::vector<int32_t>& dist,
               std::vector<int32_t>& queue) {
  dist.assign(topology.Masks.size(), -1);
  // A blocked target leaves the whole field at -1 and `queue` as the caller passed it.
  if ((topology.Masks[static_cast<size_t>(target)] & kOpen) == 0) return;
  queue.reserve(topology.Masks.size());
  Search(topology, static_cast<int32_t>(target), dist, queue);
}

spatial::Direction FirstStep(const spatial::Topology& topology, int64_t source, int64_t target,
                             std::span<const int32_t> dist) {
  const int32_t from = dist[static_cast<size_t>(source)];
  if (from <= 0) return spatial::Direction::kNone;
  const spatial::Shape& shape = topology.Shape;
  const auto row = static_cast<int32_t>(source / shape.Cols);
  const auto col = static_cast<int32_t>(source % shape.Cols);
  const uint16_t mask = topology.Masks[static_cast<size_t>(source)];
  for (const int8_t slot : StepOrder(shape, source, target)) {
    // The move bit is tested before the neighbour is computed, so `dist` is read only where a move
    // leads.
    if ((mask & (1u << slot)) == 0) continue;
    const int32_t n = NeighbourCell(shape, row, col, slot);
    if (dist[static_cast<size_t>(n)] == from - 1) return spatial::kDirections[static_cast<size_t>(slot)];
  }
  return spatial::Direction::kNone;
}

std::shared_ptr<const spatial::PathTables> BuildTables(const spatial::Topology& topology) {
  const auto cells = static_cast<int64_t>(topology.Masks.size());
  int64_t open = 0;
  for (const uint16_t mask : topology.Masks) open += (mask & kOpen) != 0 ? 1 : 0;
  // The byte limit bites first: 2364 open cells can fit, 2365 cannot. Testing the open count
  // before the product keeps the product far inside 64 bits.
  if (cells == 0 || open > kMaxTableOpenCells || cells > kMaxTableCells ||
      3 * open * open + 2 * cells > kMaxTableBytes) {
    return nullptr;
  }
  auto tables = std::make_shared<spatial::PathTables>();
  tables->P = open;
  tables->Passable.assign(static_cast<size_t>(cells), kBlockedIndex);
  std::vector<int32_t> open_cells;  // by passable index
  open_cells.reserve(static_cast<size_t>(open));
  for (int64_t cell = 0; cell < cells; ++cell) {
    if ((topology.Masks[static_cast<size_t>(cell)] & kOpen) == 0) continue;
    tables->Passable[static_cast<size_t>(cell)] = static_cast<uint16_t>(open_cells.size());
    open_cells.push_back(static_cast<int32_t>(cell));
  }
  const auto pairs = static_cast<size_t>(open * open);
  tables->Dist.assign(pairs, kUnreachable);
  // -1 marks a pair without a path, as distinct from 0 (kNone), which a cell has toward itself.
  tables->Dir.assign(pairs, -1);

  // One field and one queue for every target; after each search only the cells it reached
  // are reset, which is the same field FillField would start from.
  std::vector<int32_t> dist(static_cast<size_t>(cells), -1);
  std::vector<int32_t> queue;
  queue.reserve(static_cast<size_t>(cells));
  const auto p = static_cast<size_t>(open);
  for (size_t t = 0; t < p; ++t) {
    const int32_t target = open_cells[t];
    Search(topology, target, dist, queue);
    for (size_t s = 0; s < p; ++s) {
      const int32_t d = dist[static_cast<size_t>(open_cells[s])];
      if (d < 0) continue;  // stays (65535, -1)
      // Rows are sources and columns targets, so one search fills one column: with p = 12, source
      // 11 and target 0 meet at 132.
      const size_t at = p * s + t;
      // A shortest path visits an open cell at most once, so d is at most p - 1 and never the
      // 65535 mark.
      tables->Dist[at] = static_cast<uint16_t>(d);
      tables->Dir[at] = static_cast<int8_t>(FirstStep(topology, open_cells[s], target, dist));
    }
    // A distance left behind would make the next Search take that cell as already reached.
    for (const int32_t cell : queue) dist[static_cast<size_t>(cell)] = -1;
  }
  return tables;
}

spatial::DerivedPair Derived(const spatial::Environment& env, bool with_tables) {
  return env.Derivatives.Derived(
      with_tables, [&] { return std::shared_ptr<const spatial::Topology>(BuildTopology(env, env.Layers)); },
      [](const spatial::Topology& topology) { return BuildTables(topology); });
}

}  // namespace ot::spatialalgo
