// Linking a topology's edge list into adjacency, and the edge pairs of a lattice.
//
//   graph.From = {0, 1};  graph.To = {1, 2};     // undirected: 0-1, 1-2
//   Link(graph);
//   graph.Out->Of(1);                             // {0, 2}, edges {0, 1}; In is Out
//   LatticePairs(2, 2, spatial::Neighbourhood::kVonNeumann, false);
//                                                 // From {0, 0, 1, 2}, To {1, 2, 3, 3}
//
// Link writes the graph it is given and runs before any task reads it; LatticePairs is a pure
// function. Both are thread-safe on distinct arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/spatial/graph.h"

namespace ot::spatialalgo {

// Fills graph.Out and graph.In from From, To and Directed. Out links each edge's from-node to
// its to-node; on a directed graph In links the to-node back to the from-node; on an
// undirected graph every edge is listed at both its nodes (a self-loop twice at its node) and
// In is the very same lists as Out. Every node's links are in edge-id order. Every endpoint
// lies within 0 .. Nodes()-1.
void Link(spatial::Graph& graph);

// Node pairs, one edge each: From[k] and To[k].
struct Pairs {
  std::vector<int32_t> From{};
  std::vector<int32_t> To{};
  bool operator==(const Pairs&) const = default;
};

// The adjacent cell pairs of a rows x cols grid (cells row-major), each once from its upper or
// left cell: for every cell in order, its neighbour east, south and, under moore, south-east
// and south-west, when that neighbour lies on the grid; with `wrap` rows and columns wrap
// round. rows x cols fits in 32 bits.
Pairs LatticePairs(int32_t rows, int32_t cols, spatial::Neighbourhood neighbourhood, bool wrap);

}  // namespace ot::spatialalgo
