/*
 * Refuses environment rules under the event clock; any other clock, or a config without such
 * rules, passes.
 */
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::environment {

Status CheckClock(const model::Config& cfg) {
  if (cfg.Regime.Clock != model::ClockMode::kEvent || cfg.EnvironmentRules.empty()) return {};
  const auto path = provenance::ConfigPath::Environment().Property("rules");
  return issue::Violation{ruleEnvRuleClock, path, {}}.AsError();
}

}  // namespace ot::environment
