// Neighbours of grid cells, the shared neighbour adjacency of a grid, and the order in which
// to try the neighbour slots when stepping toward a target.
//
//   std::vector<int32_t> out;
//   Neighbours(env.Shape(), cell, out);              // 4 or 8 cells appended, -1 off the grid
//   std::shared_ptr<const spatial::Adjacency> adj = Adjacent(env);   // built once, shared
//   StepOrder(shape, source, target);                // slots 0..7, toroidal ties first
//
// Cells are row-major numbers within the grid; shapes are passed by value. Slots are in the
// neighbour order north, west, south, east, north-east, south-east, south-west, north-west.
// Neighbours and StepOrder are pure; Adjacent may be called from any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/model/spatial/adjacency.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/shape.h"

namespace ot::spatialalgo {

// Appends the neighbours of `cell` in slot order, exactly 4 (von_neumann) or 8 (moore)
// entries: wrapped on a toroidal grid, -1 for a neighbour off a bounded grid.
void Neighbours(spatial::Shape shape, int64_t cell, std::vector<int32_t>& buffer);

// The grid's shared adjacency: the Neighbours of every cell in cell order (with the -1
// entries), Offsets[i] = i x 4 or 8. Built once under the environment's derivatives mutex;
// later calls return the same one.
std::shared_ptr<const spatial::Adjacency> Adjacent(const spatial::Environment& env);

// The 8 slots in the order to try them from `source` toward `target`: 0..7, except on a
// toroidal grid when the target lies exactly half the grid away along an axis; then the slots
// that step that way (in either axis that ties) come first, the more such axes a slot serves
// the earlier, keeping slot order among equals.
std::array<int8_t, 8> StepOrder(spatial::Shape shape, int64_t source, int64_t target);

}  // namespace ot::spatialalgo
