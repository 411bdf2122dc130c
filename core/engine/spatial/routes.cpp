#include "core/engine/spatial/routes.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

namespace ot::spatialalgo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Edge costs read straight from the weight column (Graph::Cost per edge, without its call):
// 1 without a weight attribute, else the edge's weight as a float.
class EdgeCosts {
 public:
  explicit EdgeCosts(const spatial::Graph& graph) {
    if (graph.Weight < 0) return;
    const spatial::EdgeAttr& attr = graph.Attrs[static_cast<size_t>(graph.Weight)];
    if (attr.Float) {
      floats_ = attr.Floats.data();
    } else {
      ints_ = attr.Ints.data();
    }
  }
  double operator()(int32_t edge) const {
    if (floats_ != nullptr) return floats_[edge];
    if (ints_ != nullptr) return static_cast<double>(ints_[edge]);
    return 1;
  }

 private:
  const double* floats_ = nullptr;
  const int64_t* ints_ = nullptr;
};

// The heap order: smaller distance first, equal distances by the smaller node.
inline bool Before(const RouteItem& a, const RouteItem& b) {
  return a.dist < b.dist || (a.dist == b.dist && a.node < b.node);
}

// The heap keeps the least item in front; std's heaps keep the greatest, so it is given the
// reverse order (an inlinable function object, not a function pointer).
struct After {
  bool operator()(const RouteItem& a, const RouteItem& b) const { return Before(b, a); }
};

void Push(std::vector<RouteItem>& heap, RouteItem item) {
  heap.push_back(item);
  std::push_heap(heap.begin(), heap.end(), After{});
}

RouteItem Pop(std::vector<RouteItem>& heap) {
  std::pop_heap(heap.begin(), heap.end(), After{});
  const RouteItem least = heap.back();
  heap.pop_back();
  return least;
}

// The first node after v on a cheapest path, as described in routes.h.
int32_t FirstHop(const spatial::Graph& graph, const EdgeCosts& cost, const spatial::Route& row, int32_t target,
                 size_t v) {
  if (static_cast<int32_t>(v) == target) return target;
  const double dist = row.Dist[v];
  if (dist == kInf) return -1;
  const spatial::Links& out = *graph.Out;
  for (auto at = static_cast<size_t>(out.Offsets[v]); at < static_cast<size_t>(out.Offsets[v + 1]); ++at) {
    const int32_t w = out.Targets[at];
    // Formed as the search formed it (edge cost plus the popped distance), so the link that
    // set the distance always matches.
    if (cost(out.Edges[at]) + row.Dist[static_cast<size_t>(w)] == dist) return w;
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

  const EdgeCosts cost(graph);
  std::vector<RouteItem>& heap = scratch.heap;
  heap.clear();
  const spatial::Links& in = *graph.In;
  if (graph.Weight < 0) {
    // Every edge costs 1, so every distance is a small integer and breadth-first order settles
    // each node at exactly the distance the heap order gives; the scratch serves as the FIFO.
    heap.push_back(RouteItem{0, target});
    for (size_t head = 0; head < heap.size(); ++head) {
      const RouteItem item = heap[head];
      const auto node = static_cast<size_t>(item.node);
      for (auto at = static_cast<size_t>(in.Offsets[node]); at < static_cast<size_t>(in.Offsets[node + 1]); ++at) {
        const int32_t u = in.Targets[at];
        if (row.Dist[static_cast<size_t>(u)] != kInf) continue;
        row.Dist[static_cast<size_t>(u)] = item.dist + 1;
        heap.push_back(RouteItem{item.dist + 1, u});
      }
    }
  } else {
    Push(heap, RouteItem{0, target});
    while (!heap.empty()) {
      const RouteItem item = Pop(heap);
      const auto node = static_cast<size_t>(item.node);
      if (item.dist > row.Dist[node]) continue;  // stale: a cheaper item came first
      for (auto at = static_cast<size_t>(in.Offsets[node]); at < static_cast<size_t>(in.Offsets[node + 1]); ++at) {
        const int32_t u = in.Targets[at];
        const double candidate = cost(in.Edges[at]) + item.dist;
        if (candidate < row.Dist[static_cast<size_t>(u)]) {
          row.Dist[static_cast<size_t>(u)] = candidate;
          Push(heap, RouteItem{candidate, u});
        }
      }
    }
  }
  for (size_t v = 0; v < nodes; ++v) row.Next[v] = FirstHop(graph, cost, row, target, v);
}

const spatial::Route* CachedRoute(const spatial::Graph& graph, int32_t target, RouteScratch& scratch) {
  if (const spatial::Route* stored = graph.Routes.Row(graph.Nodes(), target)) return stored;
  auto fresh = std::make_unique<spatial::Route>();
  FillRoute(graph, target, *fresh, scratch);
  return graph.Routes.Store(target, std::move(fresh));
}

}  // namespace ot::spatialalgo
