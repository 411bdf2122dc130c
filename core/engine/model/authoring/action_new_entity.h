// The parts of a `new_entity` action with readers of their own: the values of the new entity's
// fields (`fields`) and the bindings of its reference slots (`references`).
//
//   - type: new_entity
//     entity: Calf
//     fields:
//       breed: {from: breed}             # copied from the acting entity's field
//       weight: {expr: "weight * 0.1"}   # evaluated for the new entity
//     references:
//       mother: self                     # shorthand: source self, sender or an own slot
//       herd: {source: herd}
//       pen: {entity: Pen, match_field: zone, match_state: Open}
//       twin: {bound: first_calf}        # the entity an earlier `bind` of the list created
//
// Reader messages (TypeErrors lines):
//   fields: unknown field "colour"           a key outside kFieldValueKeys
//   reference spec: unknown field "colour"   a key outside kReferenceSpecKeys
// followed by the decoder's lines for mistyped values. A `references` entry's problems are
// reported by the action reader under "references[<slot>]" (action.h).
#pragma once

#include <string>
#include <tuple>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

// One `fields` entry of `new_entity`.
struct RawSpawnField {
  std::string from;  // a field of the acting entity copied into the new one
  std::string expr;  // an expression evaluated for the new entity

  bool operator==(const RawSpawnField&) const = default;
};

// One `references` entry of `new_entity`.
struct RawReferenceSpec {
  std::string source;  // self, sender or a reference slot of the acting machine
  std::string entity;  // a machine scanned for a match
  std::string match_field;
  std::string match_state;
  std::string bound;  // the name an earlier `bind` of the same action list gave

  bool operator==(const RawReferenceSpec&) const = default;
};

// Reads one `fields` entry into `out` (the decoded keys are kept even with an unknown key).
Status ReadSpawnField(const yaml::Node& node, RawSpawnField& out);

// Reads a `references` entry written as a mapping into `out`. When it does not decode, `out`
// is unchanged. The text shorthand is read by the action reader.
Status ReadReferenceSpec(const yaml::Node& node, RawReferenceSpec& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawSpawnField> {
  static constexpr std::string_view kName = "authoring.RawSpawnField";
  static Status Read(const Node& node, ot::authoring::RawSpawnField& out) {
    return ot::authoring::ReadSpawnField(node, out);
  }
};

template <>
struct ot::yaml::Record<ot::authoring::RawReferenceSpec> {
  static constexpr std::string_view kName = "authoring.RawReferenceSpec";
  static Status Read(const Node& node, ot::authoring::RawReferenceSpec& out) {
    return ot::authoring::ReadReferenceSpec(node, out);
  }
};

namespace ot::authoring {
// (The scenario schema derives this block's members from the list below.)
// The records decoded key by key, without their readers.
struct SpawnFieldFields : RawSpawnField {};
struct ReferenceSpecFields : RawReferenceSpec {};
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::SpawnFieldFields> {
  using T = ot::authoring::RawSpawnField;
  static constexpr std::string_view kName = "authoring.RawSpawnField";
  static constexpr auto kFields = std::tuple{Field("from", &T::from), Field("expr", &T::expr)};
};

template <>
struct ot::yaml::Record<ot::authoring::ReferenceSpecFields> {
  using T = ot::authoring::RawReferenceSpec;
  static constexpr std::string_view kName = "authoring.RawReferenceSpec";
  static constexpr auto kFields =
      std::tuple{Field("source", &T::source), Field("entity", &T::entity), Field("match_field", &T::match_field),
                 Field("match_state", &T::match_state), Field("bound", &T::bound)};
};
