/*
 * Computes which moves a grid allows and which cells hang together through them. Masks come first:
 * BuildTopology fills them for the whole grid, and Patch redoes one cell after a write, both
 * through the same mask function, so a patched mask equals a freshly built one. Labels are then
 * spread breadth-first along the mask bits alone, without looking at the layers, so every affected
 * mask must be patched before labelling.
 */
#include "core/engine/spatial/walls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "core/engine/spatial/neighbour_cell.h"

namespace ot::spatialalgo {
namespace {

// The mask of (row, col), given whether a cell is open. Off-grid neighbours count as blocked.
template <class IsOpen>
uint16_t MaskOf(const spatial::Shape& shape, int32_t row, int32_t col, IsOpen&& is_open) {
  const int32_t cell = row * shape.Cols + col;
  uint16_t mask = is_open(cell) ? kOpen : 0;
  const int slots = spatial::Directions(shape.Neighbourhood);
  // All slots are gathered before any bit is set, because a diagonal depends on the orthogonal
  // slots too. Slots the neighbourhood lacks stay false.
  std::array<bool, 8> open{};
  for (int slot = 0; slot < slots; ++slot) {
    const int32_t n = NeighbourCell(shape, row, col, slot);
    open[static_cast<size_t>(slot)] = n >= 0 && is_open(n);
  }
  for (int slot = 0; slot < 4 && slot < slots; ++slot) {
    if (open[static_cast<size_t>(slot)]) mask |= static_cast<uint16_t>(1u << slot);
  }
  // Slot 4 has the pair {0, 3}, so bit 16 needs slots 4, 0 and 3 all open. With four directions
  // this loop does not run.
  for (int slot = 4; slot < slots; ++slot) {
    const int8_t* beside = kBesides[slot - 4];
    if (open[static_cast<size_t>(slot)] && open[static_cast<size_t>(beside[0])] &&
        open[static_cast<size_t>(beside[1])]) {
      mask |= static_cast<uint16_t>(1u << slot);
    }
  }
  return mask;
}

// Labels every cell: 0 when blocked, else its component number.
void FillLabels(const spatial::Shape& shape, std::span<const uint16_t> masks, std::vector<int32_t>& components,
                std::vector<int32_t>& queue) {
  const size_t cells = masks.size();
  // The labels must start at 0, which doubles as the mark for a cell not yet reached.
  if (components.size() == cells) {
    std::fill(components.begin(), components.end(), 0);
  } else {
    components.assign(cells, 0);
  }
  // A cell is labelled before it is queued and so enters the queue at most once per fill; this
  // capacity is enough.
  queue.reserve(cells);
  const int slots = spatial::Directions(shape.Neighbourhood);
  int32_t next = 0;
  // Ascending starts give each component the number due to its lowest cell.
  for (size_t start = 0; start < cells; ++start) {
    if ((masks[start] & kOpen) == 0 || components[start] != 0) continue;
    const int32_t label = ++next;
    components[start] = label;
    queue.clear();
    queue.push_back(static_cast<int32_t>(start));
    for (size_t head = 0; head < queue.size(); ++head) {
      const int32_t cell = queue[head];
      const int32_t row = cell / shape.Cols;
      const int32_t col = cell % shape.Cols;
      const uint16_t mask = masks[static_cast<size_t>(cell)];
      for (int slot = 0; slot < slots; ++slot) {
        if ((mask & (1u << slot)) == 0) continue;
        // A set move bit implies that the neighbour exists and is open, so the index needs no
        // check for -1.
        const auto n = static_cast<size_t>(NeighbourCell(shape, row, col, slot));
        if (components[n] != 0) continue;
        components[n] = label;
        queue.push_back(static_cast<int32_t>(n));
      }
    }
  }
}

}  // namespace

std::unique_ptr<spatial::Topology> BuildTopology(const spatial::Environment& env,
                                                 std::span<const spatial::Layer> layers) {
  auto topology = std::make_unique<spatial::Topology>(env.Shape());
  const spatial::Shape& shape = topology->Shape;
  const int64_t cells = env.CellCount();
  // Each cell's blocking is read once, then shared by the masks of its neighbours.
  std::vector<uint8_t> open(static_cast<size_t>(cells));
  for (int64_t cell = 0; cell < cells; ++cell) open[static_cast<size_t>(cell)] = env.Blocks(layers, cell) ? 0 : 1;
  topology->Masks.resize(static_cast<size_t>(cells));
  auto is_open = [&](int32_t cell) { return open[static_cast<size_t>(cell)] != 0; };
  for (int32_t row = 0; row < shape.Rows; ++row) {
    for (int32_t col = 0; col < shape.Cols; ++col) {
      topology->Masks[static_cast<size_t>(row) * static_cast<size_t>(shape.Cols) + static_cast<size_t>(col)] =
          MaskOf(shape, row, col, is_open);
    }
  }
  return topology;
}

void Patch(spatial::Topology& topology, const spatial::Environment& env, std::span<const spatial::Layer> layers,
           int64_t cell) {
  const spatial::Shape& shape = topology.Shape;
  // Asks the layers directly, so the write must already have been made when this is called.
  auto is_open = [&](int32_t c) { return !env.Blocks(layers, c); };
  topology.Masks[static_cast<size_t>(cell)] =
      MaskOf(shape, static_cast<int32_t>(cell / shape.Cols), static_cast<int32_t>(cell % shape.Cols), is_open);
}

void Label(const spatial::Topology& topology, uint64_t walls) {
  // The fill is passed as a callback, so the topology decides from the version whether it runs.
  topology.Label(walls, [&](std::span<const uint16_t> masks, std::vector<int32_t>& components,
                            std::vector<int32_t>& queue) { FillLabels(topology.Shape, masks, components, queue); });
}

}  // namespace ot::spatialalgo
