// Compressed adjacency: the neighbours of node (or cell) n are Targets[Offsets[n] ..
// Offsets[n+1]).
//
//   Adjacency a{.Offsets = {0, 2, 3}, .Targets = {1, 1, 0}};
//   a.Of(0);   // {1, 1}
//
// Plain records, read-only once built; any number of readers may share one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ot::spatial {

struct Adjacency {
  std::vector<int32_t> Offsets{};  // one more than the node count
  std::vector<int32_t> Targets{};

  // The neighbours of n; the caller keeps n within 0 .. Offsets.size()-2. Allocation-free.
  std::span<const int32_t> Of(int64_t n) const {
    const auto at = static_cast<size_t>(n);
    return std::span<const int32_t>(Targets).subspan(static_cast<size_t>(Offsets[at]),
                                                     static_cast<size_t>(Offsets[at + 1] - Offsets[at]));
  }
};

// Adjacency with the edge id of every link, parallel to Targets.
struct Links : Adjacency {
  std::vector<int32_t> Edges{};
};

}  // namespace ot::spatial
