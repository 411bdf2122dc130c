// EdgeSet: the edges of an edges file seen so far, to find a parallel edge that is the same
// in every attribute as an earlier one.
//
//   EdgeSet seen(graph, rows);
//   seen.FirstOrAdd(r);   // -1 the first time an edge like r comes; else the earlier edge
//
// Two edges are the same when they join the same nodes (in either order unless the graph is
// directed) and every attribute holds the same value: ints equal, floats equal bit for bit
// (so 0 and -0 differ) or both NaN. The set holds edge ids (below 2^24, beside 8 bits of
// their hash, 4 bytes a slot, the table at most half full) and reads the graph's From, To and
// attribute columns, which must not change for an edge once it was added. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/model/spatial/graph.h"

namespace ot::environment {

class EdgeSet {
 public:
  static constexpr size_t kMostEdges = (size_t{1} << 24) - 2;

  // Room for `edges` edges, at most kMostEdges; `graph` must outlive the set.
  EdgeSet(const spatial::Graph& graph, size_t edges);

  // The earlier edge the same as `edge`, or -1 when there is none (then `edge` is added).
  int64_t FirstOrAdd(size_t edge);

 private:
  uint64_t Hash(size_t edge) const;
  bool Same(size_t a, size_t b) const;

  const spatial::Graph* graph_;
  std::vector<uint32_t> slots_;  // 0: empty; else 8 bits of the edge's hash, then 1 + its id
};

}  // namespace ot::environment
