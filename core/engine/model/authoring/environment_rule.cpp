/*
 * Reads one rule entry through ReadEnvBlock, with the rule's label and accepted keys.
 */
#include "core/engine/model/authoring/environment_rule.h"

#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

Status ReadEnvRule(const yaml::Node& node, RawEnvRule& out) {
  return ReadEnvBlock(node, kEnvironmentRuleLabel, kEnvironmentRuleKeys, out);
}

}  // namespace ot::authoring
