// The topology operations of a world: edges, routes and the lattice layout of a graph.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"

namespace ot::space {

using spatial::LocationID;
using spatial::Number;

// Turns the i-th link leaving a node into an index of the graph's edge columns. The entries
// Offsets[node] up to Offsets[node + 1] bound that node's run in Edges: with offsets 0, 3, 4, node
// 0 owns positions 0 to 2, so i = 3 gives -1. The node itself is not checked here, so callers
// first rule out a grid and resolve the location through Index.
int64_t World::LeavingEdge(int64_t node, int64_t i) const {
  const spatial::Links& out = *graph_->Out;
  const int64_t first = out.Offsets[static_cast<size_t>(node)];
  const int64_t end = out.Offsets[static_cast<size_t>(node) + 1];
  if (i < 0 || i >= end - first) return -1;
  return out.Edges[static_cast<size_t>(first + i)];
}

// The route is asked for by its target and then indexed by the source node, so Next holds the
// following node on the way for whichever node asks.
std::optional<LocationID> World::PathNext(Search& search, LocationID from, LocationID to) const {
  if (grid_) return std::nullopt;
  const std::optional<int64_t> source = Index(from);
  const std::optional<int64_t> target = Index(to);
  if (!source || !target) return std::nullopt;
  // A node is its own next step, answered before a route is asked for.
  if (*source == *target) return to;
  const spatial::Route& route = search.RouteToward(*graph_, *target);
  const int32_t next = route.Next[static_cast<size_t>(*source)];
  // A negative entry means no way leads from the source to the target.
  if (next < 0) return std::nullopt;
  return LocationID(next);
}

std::optional<Number> World::ExitValue(int64_t attr, LocationID at, int64_t i) const {
  if (grid_ || attr < 0 || attr >= static_cast<int64_t>(graph_->Attrs.size())) return std::nullopt;
  const std::optional<int64_t> node = Index(at);
  if (!node) return std::nullopt;
  // Attribute columns are indexed by edge across the whole graph, not by position at the node, so
  // i must be translated first.
  const int64_t edge = LeavingEdge(*node, i);
  if (edge < 0) return std::nullopt;
  return graph_->Attrs[static_cast<size_t>(attr)].Value(edge);
}

// Scans the exits in link order and gives the lowest matching position, which ExitValue accepts as
// its i. No match is -1, while nullopt means a grid, an unknown attribute or an unknown node.
std::optional<int64_t> World::FindExit(int64_t attr, LocationID at, double v) const {
  if (grid_ || attr < 0 || attr >= static_cast<int64_t>(graph_->Attrs.size())) return std::nullopt;
  const std::optional<int64_t> node = Index(at);
  if (!node) return std::nullopt;
  const spatial::EdgeAttr& column = graph_->Attrs[static_cast<size_t>(attr)];
  const int64_t exits = static_cast<int64_t>(LinkTargets(*node).size());
  for (int64_t i = 0; i < exits; ++i) {
    const Number value = column.Value(LeavingEdge(*node, i));
    // An int attribute is compared as a double, so a stored 2 matches 2.0. A NaN equals nothing.
    if ((value.Float ? value.F : static_cast<double>(value.I)) == v) return i;
  }
  return -1;
}

// Nodes and Found keep the failures apart: both stay false on a grid or for an unknown end, and
// Nodes alone is true for an unknown attribute or a missing link.
EdgeAnswer World::EdgeValue(int64_t attr, LocationID from, LocationID to) const {
  EdgeAnswer out;
  if (grid_) return out;
  const std::optional<int64_t> source = Index(from);
  const std::optional<int64_t> target = Index(to);
  if (!source || !target) return out;
  out.Nodes = true;
  if (attr < 0 || attr >= static_cast<int64_t>(graph_->Attrs.size())) return out;
  const std::span<const int32_t> targets = LinkTargets(*source);
  int64_t best = -1;
  double best_cost = 0;
  for (size_t k = 0; k < targets.size(); ++k) {
    if (targets[k] != *target) continue;
    // Position k in LinkTargets must name the same link as position k in LeavingEdge, so both need
    // one order.
    const int64_t edge = LeavingEdge(*source, static_cast<int64_t>(k));
    const double cost = graph_->Cost(edge);
    // Among parallel links the cheapest wins, and the strict comparison keeps the earliest of
    // equals: costs 3, 1, 1 pick the second link.
    if (best < 0 || cost < best_cost) {
      best = edge;
      best_cost = cost;
    }
  }
  if (best < 0) return out;
  out.Found = true;
  out.Value = graph_->Attrs[static_cast<size_t>(attr)].Value(best);
  return out;
}

std::optional<int64_t> World::InDegree(LocationID at) const {
  if (grid_) return std::nullopt;
  const std::optional<int64_t> node = Index(at);
  if (!node) return std::nullopt;
  return static_cast<int64_t>(graph_->In->Of(*node).size());
}

std::optional<double> World::Euclidean(LocationID a, LocationID b) const {
  if (grid_) return std::nullopt;
  const std::optional<int64_t> x = Index(a);
  const std::optional<int64_t> y = Index(b);
  if (!x || !y) return std::nullopt;
  return graph_->Euclidean(*x, *y);
}

// Nodes are numbered row by row: with 4 columns, row 2 and column 1 give node 9. LatticeCoord
// undoes this, as 9 / 4 is 2 and 9 % 4 is 1.
std::optional<int64_t> World::LatticeNode(int64_t row, int64_t col) const {
  if (grid_ || row < 0 || col < 0 || row >= graph_->Rows || col >= graph_->Cols) return std::nullopt;
  return col + row * graph_->Cols;
}

std::optional<spatial::GridPoint> World::LatticeCoord(LocationID at) const {
  // Zero columns must be refused before the division and remainder below.
  if (grid_ || graph_->Cols == 0) return std::nullopt;
  const std::optional<int64_t> node = Index(at);
  if (!node) return std::nullopt;
  return spatial::GridPoint{static_cast<int32_t>(*node / graph_->Cols), static_cast<int32_t>(*node % graph_->Cols)};
}

std::optional<Number> World::PathDistance(Search& search, LocationID from, LocationID to) const {
  if (grid_) {
    const std::optional<int64_t> steps = search.PathDistance(*this, from, to);
    if (!steps) return std::nullopt;
    return Number{.I = *steps};
  }
  const std::optional<int64_t> source = Index(from);
  const std::optional<int64_t> target = Index(to);
  if (!source || !target) return std::nullopt;
  const double d = search.RouteToward(*graph_, *target).Dist[static_cast<size_t>(*source)];
  // An infinite distance marks an unreachable target, and has to be caught before the cast to
  // int64_t, which is undefined for infinity.
  if (d > std::numeric_limits<double>::max()) return std::nullopt;
  if (graph_->FloatCost()) return Number{.F = d, .Float = true};
  return Number{.I = static_cast<int64_t>(d)};
}

// Only a grid has directions; on a topology PathNext names the next node instead.
std::optional<int64_t> World::PathDirection(Search& search, LocationID from, LocationID to) const {
  if (!grid_) return std::nullopt;
  return search.PathDirection(*this, from, to);
}

}  // namespace ot::space
