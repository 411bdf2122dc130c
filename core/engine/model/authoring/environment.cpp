/*
 * Fills a RawEnvironment through ReadEnvBlock, then records the written key orders, which the
 * sorted maps lose.
 */
#include "core/engine/model/authoring/environment.h"

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadEnvironment(const yaml::Node& node, RawEnvironment& out) {
  Status result = ReadEnvBlock(node, kEnvironmentLabel, kEnvironmentKeys, out);
  // Must follow ReadEnvBlock, which replaces the whole of `out` and would wipe the orders.
  out.layer_order_ = yaml::MappingKeyOrder(node, "layers");
  out.edge_attribute_order_ = yaml::MappingKeyOrder(node, "edge_attributes");
  return result;
}

Status DecodeEnvironment(const yaml::Node& node, RawEnvironment& out) { return yaml::Decode(node, out); }

}  // namespace ot::authoring
