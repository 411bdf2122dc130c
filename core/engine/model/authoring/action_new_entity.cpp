#include "core/engine/model/authoring/action_new_entity.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// The records decoded key by key, without their readers.
struct SpawnFieldFields : RawSpawnField {};
struct ReferenceSpecFields : RawReferenceSpec {};

}  // namespace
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
  if (Status r = yaml::Decode(node, decoded); !r.ok()) return yaml::JoinTypeErrors("", keys, r);
  out = std::move(decoded);
  return keys;
}

}  // namespace ot::authoring
