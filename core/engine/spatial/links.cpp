#include "core/engine/spatial/links.h"

#include <cstddef>
#include <memory>

namespace ot::spatialalgo {
namespace {

// One side of the adjacency: each edge e links near[e] to far[e] and, with `both_ways`, far[e]
// to near[e]. Counted first, then filled in edge order, so every node's links are in edge-id
// order.
std::shared_ptr<const spatial::Links> BuildLinks(size_t nodes, const std::vector<int32_t>& near,
                                                 const std::vector<int32_t>& far, bool both_ways) {
  auto links = std::make_shared<spatial::Links>();
  std::vector<int32_t>& offsets = links->Offsets;
  offsets.assign(nodes + 1, 0);
  for (size_t e = 0; e < near.size(); ++e) {
    ++offsets[static_cast<size_t>(near[e]) + 1];
    if (both_ways) ++offsets[static_cast<size_t>(far[e]) + 1];
  }
  for (size_t n = 1; n <= nodes; ++n) offsets[n] += offsets[n - 1];
  const auto total = static_cast<size_t>(offsets[nodes]);
  links->Targets.resize(total);
  links->Edges.resize(total);
  std::vector<int32_t> next(offsets.begin(), offsets.end() - 1);  // next free position per node
  auto place = [&](int32_t node, int32_t neighbour, size_t edge) {
    const auto at = static_cast<size_t>(next[static_cast<size_t>(node)]++);
    links->Targets[at] = neighbour;
    links->Edges[at] = static_cast<int32_t>(edge);
  };
  for (size_t e = 0; e < near.size(); ++e) {
    place(near[e], far[e], e);
    if (both_ways) place(far[e], near[e], e);
  }
  return links;
}

}  // namespace

void Link(spatial::Graph& graph) {
  const auto nodes = static_cast<size_t>(graph.Nodes());
  if (graph.Directed) {
    graph.Out = BuildLinks(nodes, graph.From, graph.To, false);
    graph.In = BuildLinks(nodes, graph.To, graph.From, false);
  } else {
    graph.Out = BuildLinks(nodes, graph.From, graph.To, true);
    graph.In = graph.Out;
  }
}

Pairs LatticePairs(int32_t rows, int32_t cols, spatial::Neighbourhood neighbourhood, bool wrap) {
  struct Step {
    int32_t row;
    int32_t col;
  };
  // East, south, then under moore south-east and south-west.
  constexpr Step kSteps[] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  const size_t steps = neighbourhood == spatial::Neighbourhood::kMoore ? 4 : 2;
  Pairs pairs;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      for (size_t s = 0; s < steps; ++s) {
        int32_t nr = r + kSteps[s].row;
        int32_t nc = c + kSteps[s].col;
        if (wrap) {
          nr = (nr + rows) % rows;
          nc = (nc + cols) % cols;
        }
        if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
        pairs.From.push_back(r * cols + c);
        pairs.To.push_back(nr * cols + nc);
      }
    }
  }
  return pairs;
}

}  // namespace ot::spatialalgo
