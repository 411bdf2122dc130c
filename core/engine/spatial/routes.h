// Cheapest routes on a topology toward one target node (Dijkstra's algorithm, run backwards
// from the target over incoming links), with a fully determined order.
//
//   RouteScratch scratch;                       // reused across fills
//   auto row = std::make_unique<spatial::Route>();
//   FillRoute(graph, target, *row, scratch);
//   row->Dist[v];   // cost from v to target; +inf when unreachable
//   row->Next[v];   // first node on such a path; target at the target; -1 when unreachable
//
//   const spatial::Route* shared = CachedRoute(graph, target, scratch);   // via graph.Routes
//
// FillRoute writes only the row and scratch it is given; a filled row is stored once in the
// graph's route table and never written again. The graph must be linked (Out and In set) and
// every edge cost above 0. Heap items are ordered by distance, equal distances by the smaller
// node index; the first hop of a node is the first of its outgoing links (in link order)
// whose cost plus its neighbour's distance equals the node's distance exactly. Without a weight
// attribute every cost is 1 and the search runs in breadth-first order, which settles every
// node at the same distance the heap order would.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/spatial/graph.h"
#include "core/engine/model/spatial/route.h"

namespace ot::spatialalgo {

// One pending node of the search.
struct RouteItem {
  double dist = 0;
  int32_t node = 0;
};

// Reusable search scratch: a binary min-heap of items. One per searching thread.
struct RouteScratch {
  std::vector<RouteItem> heap{};
};

// Fills `row` toward `target` (0 <= target < Nodes()). Reuses row's lists when their capacity
// holds the node count, else gives it fresh ones; either way they end at the node count.
void FillRoute(const spatial::Graph& graph, int32_t target, spatial::Route& row, RouteScratch& scratch);

// The shared row of `target` in graph.Routes, filled with FillRoute and stored on first use;
// when two threads fill at once the first stored row wins and both get it. Safe from any
// number of threads on one graph, each with its own scratch. The table keeps one row per
// node for the graph's lifetime, so the runtime shares rows this way only on small graphs.
const spatial::Route* CachedRoute(const spatial::Graph& graph, int32_t target, RouteScratch& scratch);

}  // namespace ot::spatialalgo
