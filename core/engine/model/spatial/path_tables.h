// PathTables: all-pairs step counts and first-step directions between the open cells of a
// static grid.
//
//   size_t at = P * Passable[source] + Passable[target];
//   Dist[at];   // steps from source to target; 65535 when unreachable, 0 to itself
//   Dir[at];    // direction number of the first step; -1 when unreachable, 0 to itself
//
// A plain record, read-only once built; any number of readers may share one.
#pragma once

#include <cstdint>
#include <vector>

namespace ot::spatial {

struct PathTables {
  int64_t P = 0;                     // number of open cells
  std::vector<uint16_t> Passable{};  // passable index per cell; 65535 for a blocked cell
  std::vector<uint16_t> Dist{};      // P x P
  std::vector<int8_t> Dir{};         // P x P
};

}  // namespace ot::spatial
