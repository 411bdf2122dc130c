/*
 * Binds the layer and map records to ReadEnvBlock, each with its own label and accepted keys for
 * the check.
 */
#include "core/engine/model/authoring/environment_layer.h"

#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadEnvLayer(const yaml::Node& node, RawEnvLayer& out) {
  return ReadEnvBlock(node, kLayerLabel, kLayerKeys, out);
}

Status ReadEnvMap(const yaml::Node& node, RawEnvMap& out) { return ReadEnvBlock(node, kMapLabel, kMapKeys, out); }

}  // namespace ot::authoring
