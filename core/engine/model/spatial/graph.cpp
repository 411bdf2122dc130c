/*
 * Reads edge values, costs and distances from a Graph and derives changed graphs from it. Kept and
 * Oriented both start from NodesOf and then fill in the edges, leaving the source untouched.
 * Attribute lists run parallel to From and To, so one edge id indexes them all.
 */
#include "core/engine/model/spatial/graph.h"

#include <cmath>

namespace ot::spatial {
namespace {

// A graph with the node fields and settings of `g`, no edges, no links, fresh routes.
std::unique_ptr<Graph> NodesOf(const Graph& g) {
  auto out = std::make_unique<Graph>();
  out->IDs = g.IDs;
  out->X = g.X;
  out->Y = g.Y;
  out->NodeIndex = g.NodeIndex;
  out->Rows = g.Rows;
  out->Cols = g.Cols;
  out->Directed = g.Directed;
  out->AttrIndex = g.AttrIndex;
  out->Weight = g.Weight;
  out->Files = g.Files;
  return out;
}

}  // namespace

Number EdgeAttr::Value(int64_t edge) const {
  const auto at = static_cast<size_t>(edge);
  if (Float) return Number{.F = Floats[at], .Float = true};
  return Number{.I = Ints[at]};
}

double Graph::Cost(int64_t edge) const {
  // Weight must be tested before it is used as an index into Attrs.
  if (Weight < 0) return 1;
  const Number v = Attrs[static_cast<size_t>(Weight)].Value(edge);
  return v.Float ? v.F : static_cast<double>(v.I);
}

bool Graph::FloatCost() const { return Weight >= 0 && Attrs[static_cast<size_t>(Weight)].Float; }

double Graph::Euclidean(int64_t a, int64_t b) const {
  const auto i = static_cast<size_t>(a);
  const auto j = static_cast<size_t>(b);
  // hypot avoids the overflow that squaring large differences would cause.
  return std::hypot(X[j] - X[i], Y[j] - Y[i]);
}

std::unique_ptr<Graph> Graph::Kept(const EdgePredicate& keep) const {
  std::unique_ptr<Graph> out = NodesOf(*this);
  out->Attrs.reserve(Attrs.size());
  // Empty columns are created up front, so names, types and positions survive even when no edge is
  // kept.
  for (const EdgeAttr& attr : Attrs) out->Attrs.push_back(EdgeAttr{.Name = attr.Name, .Float = attr.Float});
  for (size_t e = 0; e < From.size(); ++e) {
    if (!keep(static_cast<int64_t>(e))) continue;
    // Kept edges are renumbered: dropping edge 1 of 3 turns edge 2 into edge 1.
    out->From.push_back(From[e]);
    out->To.push_back(To[e]);
    for (size_t a = 0; a < Attrs.size(); ++a) {
      if (Attrs[a].Float) {
        out->Attrs[a].Floats.push_back(Attrs[a].Floats[e]);
      } else {
        out->Attrs[a].Ints.push_back(Attrs[a].Ints[e]);
      }
    }
  }
  return out;
}

std::unique_ptr<Graph> Graph::Oriented(const EdgePredicate& flip) const {
  std::unique_ptr<Graph> out = NodesOf(*this);
  out->Attrs = Attrs;
  out->From = From;
  out->To = To;
  for (size_t e = 0; e < From.size(); ++e) {
    // Swaps only the endpoints; edge ids and attribute values stay in place.
    if (flip(static_cast<int64_t>(e))) std::swap(out->From[e], out->To[e]);
  }
  return out;
}

}  // namespace ot::spatial
