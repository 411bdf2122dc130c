// One entry of the environment's `rules`: how a layer updates itself at the close of a turn.
//
//   rules:
//     - {layer: scent, diffuse: 0.2, respect_walls: true}
//     - {layer: scent, decay: param.fade}
//     - {layer: food, add: "0.1", where: "cell.row > 2", every: 10, offset: 1}
//
// The amounts and expressions (`diffuse`, `decay`, `set`, `add`, `where`) and the schedule
// (`every`, `offset`) are kept as RawValue, whose node is null when not given, so that a 0 stays apart
// from an absent key; the environment compiler judges them (a rule with both `set` and `decay`
// decodes here). The nodes point into the yaml::Document that was decoded. An unknown key reads
// `line 6: environment rule: unknown field "rate"` and does not stop the decode.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/environment_fields.h"

namespace ot::authoring {

struct RawEnvRule {
  std::string Layer;
  RawValue Diffuse;
  RawValue Decay;
  RawValue Set;
  RawValue Add;
  RawValue Where;
  RawValue Every;
  RawValue Offset;
  bool RespectWalls = false;

  bool operator==(const RawEnvRule&) const = default;
};

// Reader (label "environment rule"): the key check, then the decode; the two results joined.
Status ReadEnvRule(const yaml::Node& node, RawEnvRule& out);

template <>
struct EnvFields<RawEnvRule> {
  using T = RawEnvRule;
  static constexpr std::string_view kName = "authoring.RawEnvRule";
  static constexpr auto kFields = std::tuple{yaml::Field("layer", &T::Layer),
                                             yaml::Field("diffuse", &T::Diffuse),
                                             yaml::Field("decay", &T::Decay),
                                             yaml::Field("set", &T::Set),
                                             yaml::Field("add", &T::Add),
                                             yaml::Field("where", &T::Where),
                                             yaml::Field("every", &T::Every),
                                             yaml::Field("offset", &T::Offset),
                                             yaml::Field("respect_walls", &T::RespectWalls)};
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawEnvRule> {
  static constexpr std::string_view kName = "authoring.RawEnvRule";
  static Status Read(const Node& node, ot::authoring::RawEnvRule& out) { return ot::authoring::ReadEnvRule(node, out); }
};
