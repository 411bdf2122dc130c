// Breadth-first step fields, the first step toward a target, the all-pairs step tables of a
// static grid and the environment's shared, lazily built wall structure and tables.
//
//   std::vector<int32_t> dist, queue;                  // the caller's, reused
//   FillField(walls, target, dist, queue);             // steps to target per cell, -1 unreachable
//   FirstStep(walls, source, target, dist);            // direction number, 0 when none
//
//   spatial::DerivedPair shared = Derived(env, /*with_tables=*/true);
//   if (shared.Tables) { size_t at = P * Passable[source] + Passable[target]; Dir[at]; }
//
// A step is one allowed move of the topology's masks (walls.h). Ties between equally short
// first steps go to the earlier slot of StepOrder (north, west, south, east, then the
// diagonals, with toroidal half-way ties first). FillField and FirstStep use only the caller's
// lists; Derived may be called from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/engine/model/spatial/derivatives.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/path_tables.h"
#include "core/engine/model/spatial/wall_topology.h"

namespace ot::spatialalgo {

// The limits within which BuildTables builds: at most this many open cells (65535 marks a
// blocked cell and an unreachable pair), at most this many cells, and at most this many bytes
// for the three lists (3 bytes per ordered pair of open cells, 2 per cell).
inline constexpr int64_t kMaxTableOpenCells = 65'534;
inline constexpr int64_t kMaxTableCells = 8'388'608;
inline constexpr int64_t kMaxTableBytes = 16'777'216;

// Sets `dist` to one entry per cell: the number of steps from that cell to `target`, -1 when
// it cannot reach it (every entry -1 when the target is blocked). `queue` is scratch.
void FillField(const spatial::Topology& topology, int64_t target, std::vector<int32_t>& dist,
               std::vector<int32_t>& queue);

// The direction number of the first step from `source` along a shortest path, given the field
// of FillField toward `target`; kNone when source is the target or cannot reach it.
spatial::Direction FirstStep(const spatial::Topology& topology, int64_t source, int64_t target,
                             std::span<const int32_t> dist);

// The all-pairs tables between the open cells, or null when the grid has no cell or is over
// the limits above.
std::shared_ptr<const spatial::PathTables> BuildTables(const spatial::Topology& topology);

// The environment's shared wall structure (BuildTopology over its compiled layers) and, with
// `with_tables`, its tables (attempted once; null when over the limits or never asked for).
// Built under the environment's derivatives mutex; every caller gets the same pair.
spatial::DerivedPair Derived(const spatial::Environment& env, bool with_tables);

}  // namespace ot::spatialalgo
