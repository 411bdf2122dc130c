#include "core/engine/spatial/routes.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

namespace ot::spatialalgo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Orders the heap so that its front is the least item: smaller distance first, then the
// smaller node (std heaps keep the greatest item in front, so "less" here means "after").
bool After(const RouteItem& a, const RouteItem& b) {
  if (a.dist != b.dist) return a.dist > b.dist;
  return a.node > b.node;
}

// The first node after v on a cheapest path, as described in routes.h.
int32_t FirstHop(const spatial::Graph& graph, const spatial::Route& row, int32_t target, size_t v) {
  if (static_cast<int32_t>(v) == target) return target;
  const double dist = row.Dist[v];
  if (dist == kInf) return -1;
  const spatial::Links& out = *graph.Out;
  for (auto at = static_cast<size_t>(out.Offsets[v]); at < static_cast<size_t>(out.Offsets[v + 1]); ++at) {
    const int32_t w = out.Targets[at];
    // Formed as the search formed it (edge cost plus the popped distance), so the link that
    // set the distance always matches.
    if (graph.Cost(out.Edges[at]) + row.Dist[static_cast<size_t>(w)] == dist) return w;
  }
  return -1;
}

}  // namespace

void FillRoute(const spatial::Graph& graph, int32_t target, spatial::Route& row, RouteScratch& scratch) {
  const auto nodes = static_cast<size_t>(graph.Nodes());
  if (row.Dist.capacity() < nodes) {
    row.Dist = std::vector<double>(nodes);
    row.Next = std::vector<int32_t>(nodes);
  } else {
    row.Dist.resize(nodes);
    row.Next.resize(nodes);
  }
  std::fill(row.Dist.begin(), row.Dist.end(), kInf);
  row.Dist[static_cast<size_t>(target)] = 0;

  std::vector<RouteItem>& heap = scratch.heap;
  heap.clear();
  heap.push_back(RouteItem{0, target});
  const spatial::Links& in = *graph.In;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), After);
    const RouteItem item = heap.back();
    heap.pop_back();
    const auto node = static_cast<size_t>(item.node);
    if (item.dist > row.Dist[node]) continue;  // stale: a cheaper item came first
    for (auto at = static_cast<size_t>(in.Offsets[node]); at < static_cast<size_t>(in.Offsets[node + 1]); ++at) {
      const int32_t u = in.Targets[at];
      const double candidate = graph.Cost(in.Edges[at]) + item.dist;
      if (candidate < row.Dist[static_cast<size_t>(u)]) {
        row.Dist[static_cast<size_t>(u)] = candidate;
        heap.push_back(RouteItem{candidate, u});
        std::push_heap(heap.begin(), heap.end(), After);
      }
    }
  }
  for (size_t v = 0; v < nodes; ++v) row.Next[v] = FirstHop(graph, row, target, v);
}

const spatial::Route* CachedRoute(const spatial::Graph& graph, int32_t target, RouteScratch& scratch) {
  if (const spatial::Route* stored = graph.Routes.Row(graph.Nodes(), target)) return stored;
  auto fresh = std::make_unique<spatial::Route>();
  FillRoute(graph, target, *fresh, scratch);
  return graph.Routes.Store(target, std::move(fresh));
}

}  // namespace ot::spatialalgo
