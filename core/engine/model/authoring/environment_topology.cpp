/*
 * Binds each topology reader to its label and key set for ReadEnvBlock, so a key added to a
 * record's fields must also join its set in known_keys.h.
 */
#include "core/engine/model/authoring/environment_topology.h"

#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadEnvNodes(const yaml::Node& node, RawEnvNodes& out) {
  return ReadEnvBlock(node, kNodesLabel, kNodesKeys, out);
}

Status ReadEnvEdges(const yaml::Node& node, RawEnvEdges& out) {
  return ReadEnvBlock(node, kEdgesLabel, kEdgesKeys, out);
}

Status ReadEnvEdgeAttr(const yaml::Node& node, RawEnvEdgeAttr& out) {
  return ReadEnvBlock(node, kEdgeAttributeLabel, kEdgeAttributeKeys, out);
}

}  // namespace ot::authoring
