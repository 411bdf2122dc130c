/*
 * Reads the two mapping-shaped parts of a `new_entity` action, each through a derived type that
 * carries the field list, since decoding the public type would call its reader again.
 */
#include "core/engine/model/authoring/action_new_entity.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadSpawnField(const yaml::Node& node, RawSpawnField& out) {
  SpawnFieldFields decoded;
  Status result = yaml::DecodeKnown(node, kFieldValueLabel, kFieldValueKeys, decoded);
  out = std::move(decoded);
  return result;
}

Status ReadReferenceSpec(const yaml::Node& node, RawReferenceSpec& out) {
  Status keys = yaml::CheckKnownFields(node, kReferenceSpecLabel, kReferenceSpecKeys);
  ReferenceSpecFields decoded;
  // Returning before the move is what leaves out untouched on a mistyped value.
  if (Status r = yaml::Decode(node, decoded); !r.ok()) return yaml::JoinTypeErrors("", keys, r);
  out = std::move(decoded);
  return keys;
}

}  // namespace ot::authoring
