// The topology's graph: the environment's `nodes`, `edges` and each of its `edge_attributes`.
//
//   nodes: {layout: grid, size: [4, 5], file: nodes.csv}
//   edges: {generate: lattice, direction: independent, chance: 0.3, wrap: true}
//   edge_attributes:
//     toll: {type: float, default: 1.5}
//
// Texts are kept as written for the environment compiler to judge; `chance` is kept as a RawValue
// (a number or param.<name>) whose node is null when not given, so that a 0 stays apart from an absent
// key; it points into the yaml::Document that was decoded. Each reader checks its keys first:
// `line 3: nodes: unknown field "x"`, `line 4: edges: unknown field "x"`, `line 6: edge
// attribute: unknown field "x"`; a key check failure does not stop the decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/environment_fields.h"

namespace ot::authoring {

// `nodes`: "coordinates" or "grid", the grid's [rows, cols], and the nodes' CSV file.
struct RawEnvNodes {
  std::string Layout;
  std::vector<yaml::Int> Size;
  std::string File;

  bool operator==(const RawEnvNodes&) const = default;
};

// `edges`: a CSV file or a generated lattice and how it is linked.
struct RawEnvEdges {
  std::string File;
  std::string Generate;
  std::string Neighbourhood;
  std::string Direction;
  bool Wrap = false;
  RawValue Chance;

  bool operator==(const RawEnvEdges&) const = default;
};

// One edge attribute: "int" or "float", and the value of an edge that has none (0 when not
// given), kept as written so that the compiler judges its kind: an integer stays exact, a float
// or a text is refused on an int attribute.
struct RawEnvEdgeAttr {
  std::string Type;
  RawValue Default;

  bool operator==(const RawEnvEdgeAttr&) const = default;
};

// Readers (labels "nodes", "edges", "edge attribute"): the key check, then the decode; the two
// results joined.
Status ReadEnvNodes(const yaml::Node& node, RawEnvNodes& out);
Status ReadEnvEdges(const yaml::Node& node, RawEnvEdges& out);
Status ReadEnvEdgeAttr(const yaml::Node& node, RawEnvEdgeAttr& out);

template <>
struct EnvFields<RawEnvNodes> {
  using T = RawEnvNodes;
  static constexpr std::string_view kName = "authoring.RawEnvNodes";
  static constexpr auto kFields =
      std::tuple{yaml::Field("layout", &T::Layout), yaml::Field("size", &T::Size), yaml::Field("file", &T::File)};
};

template <>
struct EnvFields<RawEnvEdges> {
  using T = RawEnvEdges;
  static constexpr std::string_view kName = "authoring.RawEnvEdges";
  static constexpr auto kFields = std::tuple{yaml::Field("file", &T::File),
                                             yaml::Field("generate", &T::Generate),
                                             yaml::Field("neighbourhood", &T::Neighbourhood),
                                             yaml::Field("direction", &T::Direction),
                                             yaml::Field("wrap", &T::Wrap),
                                             yaml::Field("chance", &T::Chance)};
};

template <>
struct EnvFields<RawEnvEdgeAttr> {
  using T = RawEnvEdgeAttr;
  static constexpr std::string_view kName = "authoring.RawEnvEdgeAttr";
  static constexpr auto kFields = std::tuple{yaml::Field("type", &T::Type), yaml::Field("default", &T::Default)};
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawEnvNodes> {
  static constexpr std::string_view kName = "authoring.RawEnvNodes";
  static Status Read(const Node& node, ot::authoring::RawEnvNodes& out) {
    return ot::authoring::ReadEnvNodes(node, out);
  }
};

template <>
struct ot::yaml::Record<ot::authoring::RawEnvEdges> {
  static constexpr std::string_view kName = "authoring.RawEnvEdges";
  static Status Read(const Node& node, ot::authoring::RawEnvEdges& out) {
    return ot::authoring::ReadEnvEdges(node, out);
  }
};

template <>
struct ot::yaml::Record<ot::authoring::RawEnvEdgeAttr> {
  static constexpr std::string_view kName = "authoring.RawEnvEdgeAttr";
  static Status Read(const Node& node, ot::authoring::RawEnvEdgeAttr& out) {
    return ot::authoring::ReadEnvEdgeAttr(node, out);
  }
};
