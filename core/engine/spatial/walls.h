// The wall structure of a grid: a movement mask per cell, and its connected components.
//
//   std::unique_ptr<spatial::Topology> walls = BuildTopology(env, run_layers);   // private
//   ... a write to the blocking layer at `cell` ...
//   Patch(*walls, env, run_layers, cell);           // and each of its neighbours
//   Label(*walls, ++wall_version);
//   walls->Components()[cell];                      // 0 when blocked, else 1, 2, ...
//
// Mask of a cell: bit 8 (256) when the cell is open (not blocked in the given layers); bit j
// (slot j, 0..7) when a move from the cell to its slot-j neighbour is allowed: the neighbour
// exists (on the grid, or the grid is toroidal) and is open, and for a diagonal both
// orthogonal cells beside the move are open too (north-east needs north and east, and so on).
// Move bits do not depend on whether the cell itself is open.
//
// BuildTopology and Patch write a topology that is private to the calling task (a shared one
// is never patched). Label takes the topology's labels mutex and may be called by several
// searches of one run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/layer.h"
#include "core/engine/model/spatial/wall_topology.h"

namespace ot::spatialalgo {

// The open bit of a mask.
inline constexpr uint16_t kOpen = 256;

// The slot pairs beside each diagonal slot 4..7 (index slot - 4): the two orthogonal moves a
// diagonal move passes between.
inline constexpr int8_t kBesides[4][2] = {{0, 3}, {2, 3}, {2, 1}, {0, 1}};

// A new topology with the environment's shape and every cell's mask computed against
// `layers` (blocked where env.Blocks says so); no labels yet.
std::unique_ptr<spatial::Topology> BuildTopology(const spatial::Environment& env,
                                                 std::span<const spatial::Layer> layers);

// Recomputes the mask of one cell against `layers`. After a write to the blocking layer, the
// written cell and each of its neighbours are the cells whose masks can change.
void Patch(spatial::Topology& topology, const spatial::Environment& env, std::span<const spatial::Layer> layers,
           int64_t cell);

// Brings the component labels up to date for wall version `walls` (nothing happens when they
// were last computed for that version): blocked cells 0, components numbered 1, 2, ... in the
// order of their lowest cell, a component being the cells reached from it by allowed moves.
void Label(const spatial::Topology& topology, uint64_t walls);

}  // namespace ot::spatialalgo
