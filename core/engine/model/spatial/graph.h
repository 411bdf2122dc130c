// Graph: a topology's nodes, edges, edge attributes, links and shared route rows.
//
//   auto g = std::make_shared<Graph>();
//   g->IDs = {"a", "b"};  g->NodeIndex = {{"a", 0}, {"b", 1}};
//   g->From = {0};  g->To = {1};
//   g->Cost(0);                              // 1: no weight attribute
//   auto kept = g->Kept([](int64_t e) { return e != 0; });   // same nodes, no edges
//
// A graph holds a route table, so it is never copied; Kept and Oriented build a new one field
// by field. It is built by one task and read-only afterwards, except Routes, which is safe to
// use from any number of threads (see route.h). Cost, FloatCost, Euclidean and Nodes are
// allocation-free.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/spatial/adjacency.h"
#include "core/engine/model/spatial/id_index.h"
#include "core/engine/model/spatial/layer.h"
#include "core/engine/model/spatial/number.h"
#include "core/engine/model/spatial/route.h"

namespace ot::spatial {

// One edge attribute column.
struct EdgeAttr {
  std::string Name{};
  bool Float = false;
  std::vector<int64_t> Ints{};   // per edge, used when not Float
  std::vector<double> Floats{};  // per edge, used when Float

  // The value of edge `edge` from the list Float selects.
  Number Value(int64_t edge) const;
};

// A predicate of an edge id.
using EdgePredicate = std::function<bool(int64_t edge)>;

struct Graph {
  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  std::vector<std::string> IDs{};  // node ids by node index
  std::vector<double> X{};
  std::vector<double> Y{};
  IdIndex NodeIndex{};  // node id -> node index
  int32_t Rows = 0;     // grid layout size (node ids "row:col"); 0 otherwise
  int32_t Cols = 0;
  bool Directed = false;
  bool RandomDirection = false;
  bool IndependentLinks = false;
  double LinkChance = 0;
  std::vector<int32_t> From{};  // edge endpoints by edge id
  std::vector<int32_t> To{};
  std::vector<EdgeAttr> Attrs{};
  std::map<std::string, AttrIdx, std::less<>> AttrIndex{};
  AttrIdx Weight = -1;  // the cost attribute; -1: every edge costs 1
  // Outgoing and incoming links; on an undirected graph both point to the same lists.
  std::shared_ptr<const Links> Out{};
  std::shared_ptr<const Links> In{};
  std::string Files{};  // digest of the input files, 16 lowercase hex digits
  RouteTable Routes;

  int64_t Nodes() const { return static_cast<int64_t>(IDs.size()); }
  // 1 without a weight attribute, else the edge's weight as a float.
  double Cost(int64_t edge) const;
  // The weight attribute exists and is a float attribute.
  bool FloatCost() const;
  // The straight-line distance between the coordinates of nodes a and b.
  double Euclidean(int64_t a, int64_t b) const;

  // A graph with the same nodes and only the edges `keep` accepts, in edge order, with their
  // attribute values. RandomDirection and IndependentLinks are cleared, LinkChance is 0, Out
  // and In are empty (the caller links the result) and Routes is fresh.
  std::unique_ptr<Graph> Kept(const EdgePredicate& keep) const;
  // A graph with every edge for which `flip` holds reversed; otherwise as Kept with all edges.
  std::unique_ptr<Graph> Oriented(const EdgePredicate& flip) const;
};

}  // namespace ot::spatial
