#include "core/engine/model/authoring/environment_layer.h"

#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Result<void> ReadEnvLayer(const yaml::Node& node, RawEnvLayer& out) {
  return ReadEnvBlock(node, kLayerLabel, kLayerKeys, out);
}

Result<void> ReadEnvMap(const yaml::Node& node, RawEnvMap& out) { return ReadEnvBlock(node, kMapLabel, kMapKeys, out); }

}  // namespace ot::authoring
