// The scenario's `environment` block: the space entities live in, a 2D grid or a topology, its
// layers and the rules that update them.
//
//   environment:
//     type: grid2d
//     size: [20, 30]
//     neighbourhood: moore
//     layers:
//       wall: {type: int}
//       food: {type: float, init: 0.5}
//     blocked_by: wall
//     rules:
//       - {layer: food, add: "0.01"}
//     markers: {den: [3, 4]}
//
// decodes into a RawEnvironment with LayerOrder wall, food. The reader checks the block's keys
// (`line 9: environment: unknown field "colour"`), decodes it, each nested record through its own
// reader, and records the key orders of `layers` and `edge_attributes` from the YAML node
// whatever the decode gave. Which keys belong to which environment type, and every value, are
// judged by the environment compiler. RawValue nodes in the record point into the yaml::Document
// that was decoded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/environment_fields.h"
#include "core/engine/model/authoring/environment_layer.h"
#include "core/engine/model/authoring/environment_rule.h"
#include "core/engine/model/authoring/environment_topology.h"

namespace ot::authoring {

struct RawEnvironment {
  std::string Name;
  std::string Type;           // "grid2d" or "topology"
  std::string Boundary;       // grid2d
  std::string Neighbourhood;  // grid2d
  // grid2d: [rows, cols]. Absent when not written (or null), so that `size: []` is told apart.
  std::optional<std::vector<yaml::Int>> Size;
  std::map<std::string, RawEnvLayer> Layers;
  std::string BlockedBy;         // grid2d
  std::optional<RawEnvMap> Map;  // grid2d
  std::vector<RawEnvRule> Rules;
  bool Directed = false;             // topology
  std::optional<RawEnvNodes> Nodes;  // topology
  std::optional<RawEnvEdges> Edges;  // topology
  // topology; absent when not written, so that an empty mapping is told apart.
  std::optional<std::map<std::string, RawEnvEdgeAttr>> EdgeAttributes;
  std::string Weight;  // topology: the edge attribute paths cost
  // grid2d: name -> [row, col], each value kept as written (a value that is no list is the
  // compiler's to refuse); absent when not written.
  std::optional<std::map<std::string, RawValue>> Markers;

  // The keys of `layers` as written; empty when `layers` is not a mapping.
  const std::vector<std::string>& LayerOrder() const { return layer_order_; }
  // The keys of `edge_attributes` as written; empty when it is not a mapping.
  const std::vector<std::string>& EdgeAttributeOrder() const { return edge_attribute_order_; }

  bool operator==(const RawEnvironment&) const = default;

 private:
  friend Status ReadEnvironment(const yaml::Node& node, RawEnvironment& out);

  std::vector<std::string> layer_order_;
  std::vector<std::string> edge_attribute_order_;
};

// Reads an `environment` block into `out`, replacing what it held. Returns the key check's
// lines and the decode's lines joined (key lines first), nothing when both are clean, or another
// error only when the decode was aborted.
Status ReadEnvironment(const yaml::Node& node, RawEnvironment& out);

// Decodes an `environment` node into `out`; a null node leaves `out` empty. Errors as
// yaml::Decode gives them: one TypeErrors error with every line, in document order.
Status DecodeEnvironment(const yaml::Node& node, RawEnvironment& out);

template <>
struct EnvFields<RawEnvironment> {
  using T = RawEnvironment;
  static constexpr std::string_view kName = "authoring.RawEnvironment";
  static constexpr auto kFields = std::tuple{yaml::Field("name", &T::Name),
                                             yaml::Field("type", &T::Type),
                                             yaml::Field("boundary", &T::Boundary),
                                             yaml::Field("neighbourhood", &T::Neighbourhood),
                                             yaml::Field("size", &T::Size),
                                             yaml::Field("layers", &T::Layers),
                                             yaml::Field("blocked_by", &T::BlockedBy),
                                             yaml::Field("map", &T::Map),
                                             yaml::Field("rules", &T::Rules),
                                             yaml::Field("directed", &T::Directed),
                                             yaml::Field("nodes", &T::Nodes),
                                             yaml::Field("edges", &T::Edges),
                                             yaml::Field("edge_attributes", &T::EdgeAttributes),
                                             yaml::Field("weight", &T::Weight),
                                             yaml::Field("markers", &T::Markers)};
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawEnvironment> {
  static constexpr std::string_view kName = "authoring.RawEnvironment";
  static Status Read(const Node& node, ot::authoring::RawEnvironment& out) {
    return ot::authoring::ReadEnvironment(node, out);
  }
};
