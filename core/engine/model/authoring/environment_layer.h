// The grid's painted properties: one entry of the environment's `layers`, and its `map`.
//
//   layers:
//     food: {type: float, init: 0.5}
//     scent: {type: float, init: {expr: "cell.row * 0.1"}}
//   map:
//     legend:
//       "#": {wall: 1}
//       "f": {food: 2, marker: den}
//     grid: |
//       #f#
//       ...
//
// Values that may be numbers, parameters or expressions are kept as RawValue (their nodes point
// into the yaml::Document that was decoded); the environment compiler judges them. Each reader
// checks its keys first: `line 4: layer: unknown field "colour"`, `line 9: map: unknown field
// "rows"`; a key check failure does not stop the decode.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/environment_fields.h"

namespace ot::authoring {

// One layer: "int" or "float", and the value every cell starts with (a number, or a mapping
// whose only key `expr` holds an expression); Init is null when not given.
struct RawEnvLayer {
  std::string Type;
  RawValue Init;

  bool operator==(const RawEnvLayer&) const = default;
};

// The character map: per character, layer name -> value (plus `marker`: a marker's name), and
// the rows of the map as one text.
struct RawEnvMap {
  std::map<std::string, std::map<std::string, RawValue>> Legend;
  std::string Grid;

  bool operator==(const RawEnvMap&) const = default;
};

// Readers (labels "layer" and "map"): the key check, then the decode; the two results joined.
Status ReadEnvLayer(const yaml::Node& node, RawEnvLayer& out);
Status ReadEnvMap(const yaml::Node& node, RawEnvMap& out);

template <>
struct EnvFields<RawEnvLayer> {
  static constexpr std::string_view kName = "authoring.RawEnvLayer";
  static constexpr auto kFields =
      std::tuple{yaml::Field("type", &RawEnvLayer::Type), yaml::Field("init", &RawEnvLayer::Init)};
};

template <>
struct EnvFields<RawEnvMap> {
  static constexpr std::string_view kName = "authoring.RawEnvMap";
  static constexpr auto kFields =
      std::tuple{yaml::Field("legend", &RawEnvMap::Legend), yaml::Field("grid", &RawEnvMap::Grid)};
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawEnvLayer> {
  static constexpr std::string_view kName = "authoring.RawEnvLayer";
  static Status Read(const Node& node, ot::authoring::RawEnvLayer& out) {
    return ot::authoring::ReadEnvLayer(node, out);
  }
};

template <>
struct ot::yaml::Record<ot::authoring::RawEnvMap> {
  static constexpr std::string_view kName = "authoring.RawEnvMap";
  static Status Read(const Node& node, ot::authoring::RawEnvMap& out) { return ot::authoring::ReadEnvMap(node, out); }
};
