/*
 * Empties the caller's map, then fills it from the node, reporting unknown record keys as errors.
 */
#include "core/engine/model/authoring/machine.h"

#include "base/yaml/decode.h"

namespace ot::authoring {

Status DecodeStateMachines(const yaml::Node& node, std::map<std::string, RawStateMachine>& out) {
  out.clear();
  return yaml::Decode(node, out, {.known_fields = true});
}

}  // namespace ot::authoring
