// The edge steps of the topology conversion: edge attributes, the edges (from a CSV file or a
// generated lattice over a grid layout) and the weight attribute that paths cost.
//
//   environment:
//     type: topology
//     directed: true
//     nodes: {layout: grid, size: [3, 3]}
//     edges: {generate: lattice, neighbourhood: moore, wrap: true}
//     edge_attributes: {toll: {type: float, default: 1.5}}
//     weight: toll
//
// ConvertTopology (topology.h) calls DeclareAttributes after the nodes, ConvertEdges only when
// the nodes and attributes came through, and CheckWeight only when the edges did too; so the
// node list and NodeIndex are complete here. Problems are R1818 at environment.edges and R1819
// at environment.edge_attributes, environment.edges or environment.weight. Pure functions of
// their arguments and the file read; `graph` is written in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/compile/load/environment/topology.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/spatial/graph.h"

namespace ot::environment {

// Appends the block's edge attributes to graph.Attrs and AttrIndex, in authored order (in name
// order when the authored order is not known), each with no values yet. An attribute with a
// bad type, the name from or to, or a default that does not suit its type is reported and
// left out.
Status DeclareAttributes(const authoring::RawEnvironment& block, spatial::Graph& graph);

// Sets graph.From and To (and the lattice's direction flags), and every attribute's values:
// the file's where it gives them, the default elsewhere. Reads the edges file from `folder`
// into `digest` like the nodes file.
Status ConvertEdges(const authoring::RawEnvironment& block, spatial::Graph& graph, std::string_view folder,
                    FileDigest& digest);

// Sets graph.Weight from `weight:` and checks that every edge's weight is above 0.
Status CheckWeight(const authoring::RawEnvironment& block, spatial::Graph& graph);

}  // namespace ot::environment
